// Sale bodies the generated types must refuse at compile time. tsc fails on
// an @ts-expect-error line that has no error, so a document that lost one of
// these requirements fails the build. Type-checked only, never called.

import type { Client } from "openapi-fetch";
import type { paths } from "./generated/openapi.js";

export function refusedBodies(pos: Client<paths>, items: [{ name: string; price: number; qty: number }]) {
  const payments = [{ type: "cash" as const, amount: 1 }];
  // @ts-expect-error a sale without items and payments
  void pos.POST("/api/sale", { body: {} });
  // @ts-expect-error a sale line that is null
  void pos.POST("/api/sale", { body: { items: [null], payments } });
  // @ts-expect-error a sale line without its price
  void pos.POST("/api/sale", { body: { items: [{ name: "EKMEK", qty: 1 }], payments } });
  // @ts-expect-error a payment type the register does not know
  void pos.POST("/api/sale", { body: { items, payments: [{ type: "barter", amount: 1 }] } });
  // @ts-expect-error a payment type code beyond 0 to 6
  void pos.POST("/api/sale", { body: { items, payments: [{ type: 7, amount: 1 }] } });
}
