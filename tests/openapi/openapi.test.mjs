// The real program's answers held against docs/openapi.yaml: every route's
// success and its main failures, the classified failure record, the keyed
// sales' answers, and the refusals of the front door. A document that
// drifts from the program (a route, a method, a key rule, a member, a code,
// a status) fails here.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import {
  doc,
  documentText,
  documentedResponses,
  methods,
  operationFor,
  problemsOf,
  requestBodyFits,
  routeTable,
  seen,
  swaggerParserProblems,
  validateDocument,
} from "./document.mjs";
import {
  cashSale,
  keyRefusals,
  lenientSale,
  mixedSale,
  pairRefusals,
  registerFailures,
  saleBodyRefusals,
  saleRefusedUpFront,
  serial,
} from "./cases.mjs";
import { Sidecar, apiKey, readTimeoutSeconds, sleep } from "./sidecar.mjs";

const maxBodyBytes = 1024 * 1024;

// Documented answers no test here can bring about, each with the reason.
const notProduced = {
  "/api/sale post 503": "the keyed-sale record store failing needs a broken pairing file under a running sale",
  "/api/unpair post 502": "needs a pairing file that cannot be changed while the program runs",
};

describe("the OpenAPI document", () => {
  const sidecar = new Sidecar();

  // Sends a request and holds its answer against the document.
  async function answer(request, expectedStatus) {
    const got = await sidecar.request(request);
    fits(request.path.split("?")[0], request.method ?? "GET", got, expectedStatus);
    return got;
  }

  function fits(routePath, method, got, expectedStatus) {
    const where = `${method} ${routePath}`;
    if (expectedStatus !== undefined) assert.equal(got.status, expectedStatus, `${where}: ${got.body}`);
    assert.deepEqual(problemsOf(routePath, method, got), [], where);
  }

  const json = (got) => JSON.parse(got.body);

  // Documented routes this program does not serve yet (it answers them 404):
  // left out of the comparisons with its route table and its answers.
  const unserved = new Set();
  const served = (routePath) => !unserved.has(routePath);

  before(async () => {
    await sidecar.start();
    const metrics = await answer({ path: "/metrics", key: true });
    if (metrics.status === 404) unserved.add("/metrics");
  });

  after(async () => {
    await sidecar.stop();
  });

  it("is a valid OpenAPI 3.1 document of this program's version", async () => {
    const result = await validateDocument();
    assert.equal(result.valid, true, JSON.stringify(result.errors, null, 2));
    assert.equal(result.version, "3.1");
    assert.deepEqual(await swaggerParserProblems(), []);
    const version = await answer({ path: "/api/version", key: true }, 200);
    assert.equal(doc.info.version, json(version).sidecar);
  });

  it("names every route of the program with its method and key rule, and no other", () => {
    const routes = routeTable();
    assert.ok(routes.length > 10, "the route table was not found in src/app/routes.cpp");
    assert.deepEqual(Object.keys(doc.paths).filter(served).sort(), routes.map((r) => r.path).sort());
    for (const route of routes) {
      const item = doc.paths[route.path];
      const operations = methods.filter((m) => item[m]);
      if (route.method) {
        assert.deepEqual(operations, [route.method.toLowerCase()], `${route.path}: its one method`);
        assert.equal(item["x-any-method"], undefined, `${route.path} serves one method`);
      } else {
        assert.equal(item["x-any-method"], true, `${route.path} serves any method`);
      }
      for (const name of operations) {
        const operation = item[name];
        const keyless = operation["x-keyless-from-this-pc"] === true;
        assert.equal(keyless, !route.keyed, `${name} ${route.path}: keyless from this PC`);
        const security = operation.security ?? doc.security;
        assert.equal(security.some((s) => Object.keys(s).length === 0), keyless, `${name} ${route.path}: security`);
        assert.ok(security.some((s) => "bearerKey" in s), `${name} ${route.path}: the key always serves`);
        assert.ok(operation.responses["401"], `${name} ${route.path}: 401`);
        if (route.method) assert.ok(operation.responses["405"], `${name} ${route.path}: 405`);
      }
    }
  });

  it("is served by the program itself, linked from the status page", async () => {
    const served = await answer({ path: "/openapi.yaml" }, 200);
    assert.equal(served.body, documentText);
    const page = await answer({ path: "/" }, 200);
    assert.match(page.body, /<a href="\/openapi\.yaml">/);
    await answer({ method: "POST", path: "/openapi.yaml" }, 405);
    await answer({ path: "/openapi.yaml", headers: [["Host", "shop.example"]] }, 401);
    await answer({ path: "/openapi.yaml", headers: [["Host", "shop.example"]], key: true }, 200);
  });

  it("describes the state read from a library that lacks its procedure", async () => {
    const partial = new Sidecar();
    try {
      await partial.start({ library: "partial_driver.dll" });
      const got = await partial.request({ path: "/api/state", key: true });
      fits("/api/state", "GET", got, 502);
      assert.equal(json(got).code, "VZ4_DLL");
    } finally {
      await partial.stop();
    }
  });

  it("describes the answers before pairing", async () => {
    assert.equal(json(await answer({ path: "/api/health", key: true }, 200)).paired, false);
    await answer({ path: "/api/echo", key: true }, 200);
    await answer({ path: "/api/pair/status", key: true }, 200);
    await answer({ path: "/api/state", key: true }, 200);
    await answer({ path: "/api/sections", key: true }, 200);
    await answer({ path: "/api/paper-status", key: true }, 200);
    assert.ok(json(await answer({ path: "/api/diag", key: true }, 200)).error);
    await answer({ path: "/api/overview" }, 200);
    await answer({ method: "POST", path: "/api/unpair", key: true }, 200);
    for (const request of [
      { method: "POST", path: "/api/x-report", key: true },
      { method: "POST", path: "/api/z-report", key: true },
      { method: "POST", path: "/api/cancel-sale", key: true },
      { method: "POST", path: "/api/sale", key: true, body: cashSale("OPENAPI-UNPAIRED") },
      { path: "/api/lock" },
      { method: "POST", path: "/api/lock" },
      { path: "/api/unlock" },
      { method: "POST", path: "/api/unlock" },
    ]) {
      const failed = json(await answer(request, 502));
      assert.equal(failed.code, "VZ4_NOT_PAIRED");
      assert.equal(failed.raw, "not paired");
    }
  });

  it("describes the refusals and failures of pairing", async () => {
    for (const c of pairRefusals) {
      const got = await answer({ method: "POST", path: "/api/pair", key: true, body: c.body }, c.status);
      assert.match(json(got).error, c.error);
      // The document's request schema refuses what the program refuses as a 400.
      if (c.status === 400 && typeof c.body !== "string") {
        assert.equal(requestBodyFits("/api/pair", "POST", c.body), false, JSON.stringify(c.body));
      }
    }
    sidecar.scenario(JSON.stringify({ script: { initialize: [{ result: 10 }] } }));
    const refused = json(await answer({ method: "POST", path: "/api/pair", key: true, body: { serial } }, 502));
    assert.deepEqual([refused.code, refused.errno, refused.retryable], ["VZ4_PAIRING", 10, undefined]);
    sidecar.scenario("{}");
  });

  it("describes pairing and the paired register", async () => {
    const body = { serial, listen_addr: "127.0.0.1" };
    assert.ok(requestBodyFits("/api/pair", "POST", body));
    const paired = json(await answer({ method: "POST", path: "/api/pair", key: true, body }, 200));
    assert.equal(paired.serial_number, serial);
    assert.ok(paired.sections.length > 0);
    assert.equal(json(await answer({ path: "/api/health", key: true }, 200)).paired, true);
    await answer({ path: "/api/echo", key: true }, 200);
    await answer({ path: "/api/pair/status", key: true }, 200);
    await answer({ path: "/api/state", key: true }, 200);
    assert.ok(json(await answer({ path: "/api/sections", key: true }, 200)).sections.length > 0);
    assert.equal(json(await answer({ path: "/api/paper-status", key: true }, 200)).paper, true);
    assert.equal(json(await answer({ method: "POST", path: "/api/unlock" }, 200)).locked, false);
    assert.equal(json(await answer({ path: "/api/unlock" }, 200)).locked, false);
    assert.equal(json(await answer({ method: "POST", path: "/api/lock" }, 200)).locked, true);
    assert.equal(json(await answer({ path: "/api/lock" }, 200)).locked, true);
    await answer({ method: "DELETE", path: "/api/lock", key: true }, 200);
    await answer({ method: "POST", path: "/api/x-report", key: true }, 200);
    await answer({ method: "POST", path: "/api/z-report", key: true }, 200);
    await answer({ path: "/api/overview" }, 200);
    const diag = json(await answer({ path: "/api/diag", key: true }, 200));
    assert.ok(diag.results.some((entry) => entry.label === "callback"), JSON.stringify(diag));
    // The link is restored for what follows: diagnostics leave it as they found it only by luck.
    await answer({ method: "POST", path: "/api/pair", key: true, body }, 200);
    // No sale is open: the register refuses, classified.
    const cancel = json(await answer({ method: "POST", path: "/api/cancel-sale", key: true }, 502));
    assert.equal(cancel.errno > 0, true);
  });

  it("describes a printed sale and the sale refusals", async () => {
    assert.ok(requestBodyFits("/api/sale", "POST", mixedSale));
    assert.ok(requestBodyFits("/api/sale", "POST", cashSale("OPENAPI-CASH")));
    const sold = json(await answer({ method: "POST", path: "/api/sale", key: true, body: mixedSale }, 200));
    assert.ok(sold.receipt_no > 0 && sold.totals && sold.vat.length > 0, JSON.stringify(sold));
    // The document asks clients for less than the program takes.
    assert.equal(requestBodyFits("/api/sale", "POST", lenientSale), false);
    await answer({ method: "POST", path: "/api/sale", key: true, body: lenientSale }, 200);
    await answer({ method: "POST", path: "/api/sale", key: true, body: "null" }, 502);

    for (const r of saleBodyRefusals) {
      const got = await answer({ method: "POST", path: "/api/sale", key: true, body: r.body }, 400);
      assert.match(json(got).error, r.error);
      if (typeof r.body !== "string") assert.equal(requestBodyFits("/api/sale", "POST", r.body), false);
    }
    for (const f of saleRefusedUpFront) {
      assert.equal(requestBodyFits("/api/sale", "POST", f.body), false, JSON.stringify(f.body));
      const failed = json(await answer({ method: "POST", path: "/api/sale", key: true, body: f.body }, 502));
      assert.equal(failed.code, f.code);
      if (f.raw) assert.equal(failed.raw, f.raw);
      if (f.error) assert.equal(failed.error, f.error);
    }
  });

  it("describes the failures of a sale on the register", async () => {
    for (const s of registerFailures) {
      sidecar.scenario(JSON.stringify(s.scenario));
      const body = { ...cashSale(`OPENAPI-${s.code}`), ...(s.payments ? { payments: s.payments } : {}) };
      const failed = json(await answer({ method: "POST", path: "/api/sale", key: true, body }, 502));
      assert.equal(failed.success, false);
      assert.equal(failed.code, s.code, JSON.stringify(failed));
      if (s.errno !== undefined) assert.equal(failed.errno, s.errno);
      assert.equal(failed.retryable, s.retryable);
      if (s.raw) assert.equal(failed.raw, s.raw);
    }
    // A sale whose end the register refused stays open until it is cancelled.
    sidecar.scenario(JSON.stringify({ script: { end_sale: [{ result: 8 }] } }));
    const unended = json(await answer({ method: "POST", path: "/api/sale", key: true, body: cashSale("OPENAPI-OPEN") }, 502));
    assert.equal(unended.raw, "end_sale: VelmoInvalidOperationError");
    sidecar.scenario("{}");
    await answer({ method: "POST", path: "/api/cancel-sale", key: true }, 200);
  });

  it("describes safe retries with an Idempotency-Key", async () => {
    const sell = (key, body, expected) =>
      answer({ method: "POST", path: "/api/sale", key: true, headers: [["Idempotency-Key", key]], body }, expected);

    const first = await sell("openapi-1", cashSale("OPENAPI-KEYED"), 200);
    assert.equal(first.headers["idempotent-replayed"], undefined);
    const again = await sell("openapi-1", cashSale("OPENAPI-KEYED"), 200);
    assert.equal(again.headers["idempotent-replayed"], "true");
    assert.equal(again.body, first.body);
    const other = await sell("openapi-1", cashSale("OPENAPI-OTHER"), 422);
    assert.equal(json(other).error, "Idempotency-Key reused with a different request");

    sidecar.scenario(JSON.stringify({ script: { add_sale_item: [{ result: 9 }] } }));
    const failed = await sell("openapi-2", cashSale("OPENAPI-KEYED-FAIL"), 502);
    sidecar.scenario("{}");
    const replayedFailure = await sell("openapi-2", cashSale("OPENAPI-KEYED-FAIL"), 502);
    assert.equal(replayedFailure.headers["idempotent-replayed"], "true");
    assert.equal(replayedFailure.body, failed.body);

    sidecar.scenario(JSON.stringify({ latency_ms: { end_sale: 3000 } }));
    const slow = sell("openapi-3", cashSale("OPENAPI-SLOW"), 200);
    await sleep(1000);
    const busy = await sell("openapi-3", cashSale("OPENAPI-SLOW"), 409);
    assert.equal(json(busy).error, "a sale with this Idempotency-Key is in progress");
    await slow;
    sidecar.scenario("{}");

    for (const r of keyRefusals) {
      const got = await answer({ method: "POST", path: "/api/sale", key: true, headers: r.headers, body: cashSale("X") }, 400);
      assert.equal(json(got).error, r.error);
    }
  });

  it("describes the counters for a scraper", async (t) => {
    if (!served("/metrics")) return t.skip("this program has no /metrics route");
    const metrics = await answer({ path: "/metrics", key: true }, 200);
    assert.match(metrics.body, /^[a-z_:][a-z0-9_:]*(\{.*\})? \S+$/m);
  });

  it("describes the front door's answers on every route", async () => {
    const operations = [];
    for (const [routePath, item] of Object.entries(doc.paths).filter(([routePath]) => served(routePath))) {
      for (const name of methods) if (item[name]) operations.push({ routePath, method: name.toUpperCase(), item });
    }
    const host = (hostName = "127.0.0.1") => `Host: ${hostName}\r\n`;
    const key = `Authorization: Bearer ${apiKey}\r\n`;
    for (const { routePath, method, item } of operations) {
      const keyless = item[method.toLowerCase()]["x-keyless-from-this-pc"] === true;
      // No key: from another host for the routes keyless from this PC.
      const headers = keyless ? [["Host", "shop.example"]] : [];
      await answer({ method, path: routePath, headers }, 401);
      // The operation's request under a base URL with a path of its own.
      fits(routePath, method, await sidecar.request({ method, path: `/pos${routePath}`, key: true }), 404);
      // Another method.
      if (!item["x-any-method"]) {
        await answer({ method: method === "GET" ? "POST" : "GET", path: routePath, key: true }, 405);
      }
      // A body announced past the cap, refused before it is read.
      fits(routePath, method, await sidecar.raw(`${method} ${routePath} HTTP/1.1\r\n${host()}${key}Content-Length: ${maxBodyBytes + 1}\r\n\r\n{`), 413);
      // A request line past 8,192 bytes.
      fits(routePath, method, await sidecar.raw(`${method} ${routePath}?q=${"a".repeat(8200)} HTTP/1.1\r\n${host()}${key}\r\n`), 414);
      // Too many header lines.
      let many = "";
      for (let i = 0; i < 110; ++i) many += `X-Line-${i}: x\r\n`;
      fits(routePath, method, await sidecar.raw(`${method} ${routePath} HTTP/1.1\r\n${host()}${key}${many}\r\n`), 400);
      // A length beside a transfer coding: where the body ends is in doubt.
      fits(routePath, method, await sidecar.raw(`${method} ${routePath} HTTP/1.1\r\n${host()}${key}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n`), 400);
    }
    // A head that never ends: answered once the read limit has passed.
    const timedOut = await Promise.all(
      operations.map(({ routePath, method }) => sidecar.raw(`${method} ${routePath} HTTP/1.1\r\n${host()}`)),
    );
    operations.forEach(({ routePath, method }, i) => fits(routePath, method, timedOut[i], 408));
    assert.ok(readTimeoutSeconds <= 2);

    // Paths no route has.
    for (const missing of ["/api/health/", "/API/health", "/api/nothing"]) {
      const got = await answer({ path: missing, key: true }, 404);
      assert.equal(got.body, "404 page not found\n");
    }
    // The pages and the live log, from this PC without a key.
    await answer({ path: "/logs" }, 200);
    await answer({ method: "PUT", path: "/logs" }, 200);
    await answer({ path: "/" }, 200);
    const stream = await sidecar.request({ path: "/logs/stream", stream: true });
    fits("/logs/stream", "GET", { ...stream, body: "" }, 200);
  });

  it("has an answer of the program behind every documented status", () => {
    const missing = documentedResponses().filter(
      (r) => !seen.has(r) && !(r in notProduced) && served(r.split(" ")[0]),
    );
    assert.deepEqual(missing, [], "documented answers no test brought about");
    for (const r of Object.keys(notProduced)) {
      const [routePath, name, status] = r.split(" ");
      assert.ok(operationFor(routePath, name)?.name === name && doc.paths[routePath][name].responses[status], r);
    }
  });
});
