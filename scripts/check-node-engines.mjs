// Fails if a package that npm installed in the current folder does not allow,
// by its engines.node, the Node.js of Debian 12, which install-deps.sh installs
// on a machine without one. npm only warns about that, and such a package then
// refuses to run there.
//
// Usage (in a folder with node_modules): node scripts/check-node-engines.mjs
import fs from "node:fs";
import path from "node:path";

const debianNode = "18.20.4";

const cmp = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
const holds = { ">=": (c) => c >= 0, ">": (c) => c > 0, "<=": (c) => c <= 0, "<": (c) => c < 0, "=": (c) => c === 0 };

// One comparator of a range as plain bounds [op, [major, minor, patch]].
function bounds(op, text) {
  const m = /^v?(?:(\d+)|[xX*])(?:\.(?:(\d+)|[xX*]))?(?:\.(?:(\d+)|[xX*]))?$/.exec(text);
  if (!m) throw new Error(`cannot read the version "${text}"`);
  const given = [];
  for (const part of m.slice(1)) {
    if (part === undefined) break;
    given.push(Number(part));
  }
  const n = given.length;
  const low = [...given, 0, 0, 0].slice(0, 3);
  // The first version past low with part i raised.
  const past = (i) => low.map((p, j) => (j < i ? p : j === i ? p + 1 : 0));
  if (n === 0) return op === "<" || op === ">" ? [["<", [0, 0, 0]]] : [];
  switch (op) {
    case "^": {
      const first = low.findIndex((p, j) => p !== 0 || j === n - 1);
      return [[">=", low], ["<", past(first)]];
    }
    case "~":
    case "~>":
      return [[">=", low], ["<", past(Math.min(n, 2) - 1)]];
    case "":
    case "=":
      return n === 3 ? [["=", low]] : [[">=", low], ["<", past(n - 1)]];
    case ">":
      return n === 3 ? [[">", low]] : [[">=", past(n - 1)]];
    case "<=":
      return n === 3 ? [["<=", low]] : [["<", past(n - 1)]];
    default:
      return [[op, low]];
  }
}

function allows(range, version) {
  const v = version.split(".").map(Number);
  return range.split("||").some((set) => {
    const words = set
      .trim()
      .replace(/^(\S+)\s+-\s+(\S+)$/, ">=$1 <=$2")
      .replace(/(>=|<=|>|<|=|~>|\^|~)\s+/g, "$1")
      .split(/\s+/)
      .filter(Boolean);
    return words.every((word) => {
      const [, op, text] = /^(>=|<=|>|<|=|~>|\^|~|)(.*)$/.exec(word);
      return bounds(op, text).every(([o, b]) => holds[o](cmp(v, b)));
    });
  });
}

const installed = JSON.parse(fs.readFileSync("node_modules/.package-lock.json", "utf8")).packages;
let refused = 0;
for (const folder of Object.keys(installed)) {
  const pkg = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
  const range = pkg.engines?.node;
  if (range === undefined) continue;
  let ok;
  try {
    ok = allows(range, debianNode);
  } catch (error) {
    console.error(`${pkg.name}@${pkg.version}: engines.node "${range}": ${error.message}`);
    ok = false;
  }
  if (!ok) {
    console.error(`${pkg.name}@${pkg.version} wants Node.js "${range}", which leaves out Debian 12's ${debianNode}`);
    refused++;
  }
}
if (refused) {
  console.error(`pin versions that run on Node.js ${debianNode} in ${path.resolve("package.json")}`);
  process.exit(1);
}
