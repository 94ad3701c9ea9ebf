// docs/openapi.yaml as the tests read it: checked as an OpenAPI 3.1 document
// by a maintained validator, and every answer held against the schema the
// document gives for its route, method and status (Ajv, JSON Schema 2020-12).

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import SwaggerParser from "@apidevtools/swagger-parser";
import { Validator } from "@seriousme/openapi-schema-validator";
import Ajv2020 from "ajv/dist/2020.js";
import YAML from "yaml";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const documentPath = path.join(repoRoot, "docs/openapi.yaml");
export const documentText = fs.readFileSync(documentPath, "utf8");
export const doc = YAML.parse(documentText);

export const methods = ["get", "post", "put", "patch", "delete", "options", "head"];

export async function validateDocument() {
  const validator = new Validator();
  const result = await validator.validate(structuredClone(doc));
  return { ...result, version: validator.version };
}

// The problems @apidevtools/swagger-parser finds (schema, references, unique
// operation ids), which client generators build on; none when it takes it.
export async function swaggerParserProblems() {
  try {
    await SwaggerParser.validate(structuredClone(doc));
    return [];
  } catch (e) {
    return e.details ?? [e.message];
  }
}

const ajv = new Ajv2020({ strict: true, allErrors: true, allowUnionTypes: true });
// The document's own members are no schema keywords: known to Ajv, and not
// compiled, so only the schemas the answers are checked against are.
for (const member of Object.keys(doc)) ajv.addKeyword({ keyword: member });
ajv.addSchema(doc, "openapi");

const escapePointer = (part) => part.replaceAll("~", "~0").replaceAll("/", "~1");

function valueAt(pointer) {
  let value = doc;
  for (const part of pointer.replace(/^#\//, "").split("/")) {
    value = value?.[part.replaceAll("~1", "/").replaceAll("~0", "~")];
  }
  return value;
}

// The object at pointer with its $ref followed, and where it really lives.
function located(pointer) {
  let value = valueAt(pointer);
  while (value && typeof value.$ref === "string") {
    pointer = value.$ref;
    value = valueAt(pointer);
  }
  return { value, pointer };
}

const compiled = new Map();
function validatorAt(pointer) {
  if (!compiled.has(pointer)) compiled.set(pointer, ajv.compile({ $ref: `openapi${pointer}` }));
  return compiled.get(pointer);
}

// The operation that serves method on path: its own, or for a route that
// serves any method alike, its GET. A method the route does not serve still
// finds its one operation, whose 405 documents that answer.
export function operationFor(routePath, method) {
  const item = doc.paths[routePath];
  if (!item) return null;
  const name = method.toLowerCase();
  if (item[name]) return { name, pointer: `#/paths/${escapePointer(routePath)}/${name}` };
  if (item["x-any-method"]) return { name: "get", pointer: `#/paths/${escapePointer(routePath)}/get` };
  const own = methods.filter((m) => item[m]);
  return own.length === 1 ? { name: own[0], pointer: `#/paths/${escapePointer(routePath)}/${own[0]}` } : null;
}

// Which documented responses the answers have met: "path op status".
export const seen = new Set();

// The answer's media type as the document keys its content: with its
// parameters where the document names them (the metrics' format version),
// else without.
function mediaType(answer, content) {
  const parts = (answer.headers["content-type"] ?? "").split(";").map((part) => part.trim());
  const whole = parts.join("; ");
  return content[whole] ? whole : parts[0];
}

// The problems of one answer measured against the document; none when it fits.
export function problemsOf(routePath, method, answer) {
  const status = String(answer.status);
  let response;
  let where;
  if (status === "404" && !doc.paths[routePath]) {
    ({ value: response, pointer: where } = located("#/components/responses/NotFound"));
  } else {
    const operation = operationFor(routePath, method);
    if (!operation) return [`${method} ${routePath} is not in the document`];
    const responsePointer = `${operation.pointer}/responses/${status}`;
    if (!valueAt(responsePointer)) return [`${method} ${routePath}: status ${status} is not documented`];
    seen.add(`${routePath} ${operation.name} ${status}`);
    ({ value: response, pointer: where } = located(responsePointer));
    // The HTTP server's own refusals of a head carry no body on any route.
    if (answer.body === "" && !answer.headers["content-type"] && status === "400") {
      ({ value: response, pointer: where } = located("#/components/responses/BadRequestHead"));
    }
  }
  const problems = [];
  const type = mediaType(answer, response.content ?? {});
  if (!response.content) {
    if (answer.body !== "") problems.push(`${status} should have no body, got ${JSON.stringify(answer.body)}`);
  } else if (!response.content[type]) {
    problems.push(`${status}: media type "${type}" is not documented (${Object.keys(response.content)})`);
  } else {
    const schemaPointer = `${where}/content/${escapePointer(type)}/schema`;
    let body = answer.body;
    if (type === "application/json") {
      try {
        body = JSON.parse(answer.body);
      } catch (e) {
        return [`${status}: body is not JSON: ${e.message}: ${answer.body}`];
      }
    }
    const validate = validatorAt(schemaPointer);
    if (!validate(body)) problems.push(`${status} body ${answer.body.slice(0, 400)}: ${ajv.errorsText(validate.errors)}`);
  }
  const headers = response.headers ?? {};
  for (const name of Object.keys(headers)) {
    const value = answer.headers[name.toLowerCase()];
    if (value === undefined) continue;
    const headerPointer = located(`${where}/headers/${escapePointer(name)}`).pointer;
    const validate = validatorAt(`${headerPointer}/schema`);
    if (!validate(value)) problems.push(`${status} header ${name}: ${value}: ${ajv.errorsText(validate.errors)}`);
  }
  if (answer.headers["idempotent-replayed"] !== undefined && !headers["Idempotent-Replayed"]) {
    problems.push(`${status}: Idempotent-Replayed is not documented for this answer`);
  }
  return problems;
}

// Whether the document's schema of a request body takes this body.
export function requestBodyFits(routePath, method, body) {
  const operation = operationFor(routePath, method);
  const validate = validatorAt(`${operation.pointer}/requestBody/content/application~1json/schema`);
  return validate(body);
}

// Every documented response: "path op status".
export function documentedResponses() {
  const all = [];
  for (const [routePath, item] of Object.entries(doc.paths)) {
    for (const name of methods) {
      if (!item[name]) continue;
      for (const status of Object.keys(item[name].responses)) all.push(`${routePath} ${name} ${status}`);
    }
  }
  return all;
}

// The program's route table as its source lists it: path, method (null for
// any) and whether the key is needed everywhere.
export function routeTable() {
  const source = fs.readFileSync(path.join(repoRoot, "src/app/routes.cpp"), "utf8");
  const routes = [];
  // A row begins with its rule: {path, method or nullptr, key rule}.
  const row = /Route\{\s*\{"([^"]+)", (?:"([A-Z]+)"|nullptr), (kKey|kLocal)\}/g;
  for (const [, routePath, method, access] of source.matchAll(row)) {
    routes.push({ path: routePath, method: method ?? null, keyed: access === "kKey" });
  }
  return routes;
}
