// Fails if a package that npm installed in the current folder does not allow,
// by its engines.node, the Node.js of Debian 12, which install-deps.sh installs
// on a machine without one. npm only warns about that, and such a package then
// refuses to run there. The ranges are read by npm's own semver package,
// pinned beside the tests.
//
// Usage (in a folder with node_modules): node scripts/check-node-engines.mjs
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const debianNode = "18.20.4";
const semver = createRequire(path.resolve("package.json"))("semver");

const installed = JSON.parse(fs.readFileSync("node_modules/.package-lock.json", "utf8")).packages;
let refused = 0;
for (const folder of Object.keys(installed)) {
  const pkg = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
  const range = pkg.engines?.node;
  if (range === undefined) continue;
  if (semver.validRange(range) === null || !semver.satisfies(debianNode, range)) {
    console.error(`${pkg.name}@${pkg.version} wants Node.js "${range}", which leaves out Debian 12's ${debianNode}`);
    refused++;
  }
}
if (refused) {
  console.error(`pin versions that run on Node.js ${debianNode} in ${path.resolve("package.json")}`);
  process.exit(1);
}
