#pragma once

#include <string>

#include <httplib.h>

namespace velmo::testing {

// The key SidecarProcess starts the program with.
inline const httplib::Headers kKey = {{"Authorization", "Bearer test-key"}};

// Two items, 105,99 in all, paid partly in cash and partly by card.
inline constexpr const char* kSale = R"({
  "reference_id": "E2E-1", "cashier_name": "Ayse",
  "items": [{"name": "EKMEK", "price": 12.50, "qty": 2, "vat": 1},
            {"name": "DETERJAN", "price": 89.99, "qty": 1, "vat": 20, "discount_rate": 10}],
  "payments": [{"type": "cash", "amount": 50}, {"type": "kredi_karti", "amount": 55.99}]})";

// Pairs the program with the simulator's register; empty when that worked,
// else what came back instead.
std::string pairRegister(httplib::Client& client);

// Sells kSale; empty when the sale went through, else what came back instead.
std::string sellOnce(httplib::Client& client);

}  // namespace velmo::testing
