// The requests the OpenAPI test sends, and what the program answers them.

export const serial = "VLM000000001";

export const cashSale = (reference) => ({
  reference_id: reference,
  cashier_name: "Ayse",
  items: [{ name: "EKMEK", price: 12.5, qty: 2, vat: 1 }],
  payments: [{ type: "cash", amount: 25 }],
});

export const mixedSale = {
  reference_id: "OPENAPI-MIXED",
  items: [
    { name: "EKMEK", price: 12.5, qty: 2, vat: 1 },
    { name: "DETERJAN", price: 89.99, qty: 1, vat: 20, discount_rate: 10 },
    { name: "KITAP", price: 40, qty: 1, section: 3, discount_amount: 5 },
  ],
  discounts: [{ type: "amount", value: 1, text: "Kupon" }],
  payments: [
    { type: "nakit", amount: 50 },
    { type: "kredi_karti", amount: 10 },
  ],
};

// A sale in the spellings the program takes beyond what the document asks of
// clients: payment type names with capitals and spaces, nulls, a line
// without its name, a last payment without its amount.
export const lenientSale = {
  reference_id: null,
  cashier_name: null,
  items: [
    { name: "EKMEK", price: 12.5, qty: 2, vat: 1, discount_rate: null },
    { price: 3, qty: 1, vat: 1 },
  ],
  payments: [{ type: "Kredi Karti", amount: 5 }, { type: "NAKIT" }],
  discounts: null,
};

export const pairRefusals = [
  { body: "{", status: 400, error: /^invalid request body: / },
  { body: "[1]", status: 400, error: /^invalid request body: / },
  { body: {}, status: 400, error: /^serial is required/ },
  { body: { serial: serial, listen_port: 70000 }, status: 400, error: /listen_port must be at most 65535/ },
  { body: { serial: serial, listen_addr: "shop-pc" }, status: 400, error: /listen_addr must be a dotted IPv4/ },
  { body: { serial: serial, application_no: 1.5 }, status: 400, error: /application_no/ },
  { body: { serial: "   " }, status: 502, error: /^serial required$/ },
];

export const saleBodyRefusals = [
  { body: "{", error: /^invalid sale request: / },
  { body: { items: [{ name: "EKMEK", price: "12.50", qty: 1 }] }, error: /^invalid sale request: items\[0\]\.price/ },
  { body: { items: {} }, error: /^invalid sale request: items: expected a list/ },
  { body: { items: [{ name: "EKMEK", price: 1, qty: 1, section: 1.5 }] }, error: /section/ },
];

export const saleRefusedUpFront = [
  { body: { items: [], payments: [] }, code: "VZ4_INVALID_ARG", raw: "no items" },
  {
    body: { items: [{ name: "EKMEK", price: 1, qty: 1, vat: 1 }], payments: [{ type: "barter" }] },
    code: "VZ4_INVALID_ARG",
    error: "unknown payment type: barter",
  },
  {
    body: { items: [{ name: "EKMEK", price: 1, qty: 1, vat: 1 }], payments: [{ type: 7 }] },
    code: "VZ4_INVALID_ARG",
    error: "invalid ZEL4 payment type: 7",
  },
];

export const registerFailures = [
  { scenario: { script: { add_sale_item: [{ result: 9 }] } }, code: "VZ4_NO_PAPER", errno: 9, retryable: true },
  {
    scenario: { card: { polls: 1, outcome: "declined" } },
    payments: [{ type: "credit_card", amount: 25 }],
    code: "VZ4_CARD_DECLINED",
    raw: "card declined",
  },
  { scenario: { script: { add_sale_item: [{ result: 8 }] } }, code: "VZ4_INVALID_OPERATION", errno: 8 },
  {
    scenario: { script: { add_sale_item: [{ result: 2, detail: 515 }] } },
    code: "VZ4_CONNECTION",
    errno: 2,
    retryable: true,
  },
];

export const keyRefusals = [
  { headers: [["Idempotency-Key", ""]], error: "Idempotency-Key must be 1 to 255 bytes" },
  { headers: [["Idempotency-Key", "k".repeat(256)]], error: "Idempotency-Key must be 1 to 255 bytes" },
  {
    headers: [["Idempotency-Key", "k\u00e9"]],
    error: "Idempotency-Key may hold only visible ASCII characters (0x21 to 0x7E)",
  },
  {
    headers: [
      ["Idempotency-Key", "a"],
      ["Idempotency-Key", "b"],
    ],
    error: "more than one Idempotency-Key header",
  },
];
