// A POS client made from docs/openapi.yaml alone, as a POS developer would
// make it (openapi-typescript's types, openapi-fetch's calls), run against
// the real program with the simulator: it pairs, sells, retries the sale
// under its Idempotency-Key and reads the refusals through its typed errors.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import createClient, { type Client } from "openapi-fetch";
import type { components, paths } from "./generated/openapi.js";
import { serial } from "../cases.mjs";
import { Sidecar, apiKey } from "../sidecar.mjs";

type SaleRequest = components["schemas"]["SaleRequest"];
type Refusal = components["schemas"]["Error"];
type Failure = components["schemas"]["Failure"];

const sale = (reference: string): SaleRequest => ({
  reference_id: reference,
  cashier_name: "Ayse",
  items: [{ name: "EKMEK", price: 12.5, qty: 2, vat: 1 }],
  payments: [{ type: "cash", amount: 25 }],
});

// A JSON error body as the document types it; the plain-text 404 is a string.
function refusal(error: Refusal | Failure | string | undefined): Refusal {
  assert.ok(typeof error === "object", `expected a JSON error body, got ${JSON.stringify(error)}`);
  return error;
}

function failure(error: Refusal | Failure | string | undefined): Failure {
  assert.ok(typeof error === "object" && "code" in error, `expected a failure record, got ${JSON.stringify(error)}`);
  return error;
}

describe("a client generated from the OpenAPI document", () => {
  const sidecar = new Sidecar();
  let baseUrl = "";
  let pos: Client<paths>;

  before(async () => {
    await sidecar.start();
    baseUrl = `http://127.0.0.1:${sidecar.port}`;
    pos = createClient<paths>({ baseUrl, headers: { Authorization: `Bearer ${apiKey}` } });
  });

  after(async () => {
    await sidecar.stop();
  });

  it("pairs with the register", async () => {
    const { data, error, response } = await pos.POST("/api/pair", { body: { serial, listen_addr: "127.0.0.1" } });
    assert.equal(response.status, 200, JSON.stringify(error));
    assert.equal(data?.serial_number, serial);
  });

  it("sells once under an Idempotency-Key, however often it posts the sale", async () => {
    const params = { header: { "Idempotency-Key": "client-sale-1" } };
    const first = await pos.POST("/api/sale", { params, body: sale("CLIENT-1") });
    assert.equal(first.response.status, 200, JSON.stringify(first.error));
    assert.ok(first.data);
    assert.equal(first.data.totals.total_amount, 25);
    assert.ok(first.data.receipt_no !== undefined && first.data.z_no !== undefined, JSON.stringify(first.data));
    assert.equal(first.response.headers.get("Idempotent-Replayed"), null);

    const retried = await pos.POST("/api/sale", { params, body: sale("CLIENT-1") });
    assert.equal(retried.response.status, 200, JSON.stringify(retried.error));
    assert.equal(retried.response.headers.get("Idempotent-Replayed"), "true");
    assert.deepEqual(retried.data, first.data);

    // The retry printed nothing: the next sale gets the very next number.
    const next = await pos.POST("/api/sale", { params: { header: { "Idempotency-Key": "client-sale-2" } }, body: sale("CLIENT-2") });
    assert.equal(next.data?.receipt_no, first.data.receipt_no + 1, JSON.stringify(next.data));

    const reused = await pos.POST("/api/sale", { params, body: sale("CLIENT-OTHER") });
    assert.equal(reused.response.status, 422);
    assert.equal(refusal(reused.error).error, "Idempotency-Key reused with a different request");
  });

  it("reads the refusals through its typed errors", async () => {
    const keyless = createClient<paths>({ baseUrl });
    const unkeyed = await keyless.GET("/api/health");
    assert.equal(unkeyed.response.status, 401);
    assert.equal(unkeyed.data, undefined);
    assert.equal(refusal(unkeyed.error).error, "unauthorized");

    // Nothing is open on the register, which refuses the cancellation.
    const cancel = await pos.POST("/api/cancel-sale");
    assert.equal(cancel.response.status, 502);
    const refused = failure(cancel.error);
    assert.equal(refused.success, false);
    assert.equal(refused.code, "VZ4_INVALID_STATE");
    assert.ok(refused.errno !== undefined && refused.errno > 0, JSON.stringify(refused));

    const prefixed = createClient<paths>({ baseUrl: `${baseUrl}/pos`, headers: { Authorization: `Bearer ${apiKey}` } });
    const missing = await prefixed.GET("/api/version");
    assert.equal(missing.response.status, 404);
    assert.equal(missing.error, "404 page not found\n");
  });
});
