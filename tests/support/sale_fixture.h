#pragma once

// The services on the simulator for the sale route: a paired register, a
// journal that shows only what the sale sent, and a check after every sale
// that the sale lock was released.
//
//   class MySaleTest : public velmo::testing::SaleTest {};
//   TEST_F(MySaleTest, Something) {
//     ASSERT_NO_FATAL_FAILURE(connect());
//     script({{"add_sale_item", {{}, {{"result", 9}}}}});
//     Reply reply = sale(saleBody(3));
//     EXPECT_EQ(saleProcs(), (Procs{"ecr_sale_state", ...}));
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/services_fixture.h"

namespace velmo::testing {

using Procs = std::vector<std::string>;
using nlohmann::json;

// n lines of 10 lira at 20 % VAT (section 2 of the simulator's pairing),
// paid with the given payments.
inline json saleBody(int lines, json payments = json::array({{{"type", "cash"}, {"amount", 0}}})) {
  json items = json::array();
  for (int i = 1; i <= lines; ++i) {
    items.push_back({{"name", "Urun " + std::to_string(i)}, {"price", 10}, {"qty", 1}, {"vat", 20}});
  }
  return {{"reference_id", "T-1"}, {"items", items}, {"payments", std::move(payments)}};
}

class SaleTest : public ServicesTest {
 protected:
  // Pairs with a register described by scenario (before the link is made,
  // so its ECR state applies); the journal starts over from here.
  void connect(const json& scenario = json::object()) {
    sim.writeScenario(scenario);
    ASSERT_NO_FATAL_FAILURE(pairQuickly());
    mark_ = sim.journal().size();
    sleepsBefore_ = clock.sleeps().size();
  }

  // Replaces the scenario of a connected register with one whose script
  // answers the given procedures (steps start from the beginning).
  void script(const json& steps, json scenario = json::object()) {
    scenario["script"] = steps;
    sim.writeScenario(scenario);
  }

  // Runs POST /api/sale with the body as the client sends it.
  Reply sale(const json& body) { return saleText(body.dump()); }

  Reply saleText(const std::string& body) {
    Reply reply = call("/api/sale", "POST", body);
    EXPECT_FALSE(services->saleLock.busy()) << "the sale lock is still held";
    return reply;
  }

  // The journal since connect(); the detail reads are left out unless asked.
  // Key order is not compared.
  std::vector<json> saleJournal(bool withDetailReads = false) const {
    std::vector<nlohmann::ordered_json> lines = sim.journal();
    std::vector<json> kept;
    for (std::size_t i = mark_; i < lines.size(); ++i) {
      if (!withDetailReads && lines[i]["proc"] == "error_detail") continue;
      kept.push_back(json(lines[i]));
    }
    return kept;
  }

  Procs saleProcs(bool withDetailReads = false) const {
    Procs procs;
    for (const auto& line : saleJournal(withDetailReads)) procs.push_back(line["proc"].get<std::string>());
    return procs;
  }

  std::vector<json> saleCalls(const std::string& proc) const {
    std::vector<json> calls;
    for (const auto& line : saleJournal()) {
      if (line["proc"] == proc) calls.push_back(line);
    }
    return calls;
  }

  // The pauses taken since connect().
  std::vector<Clock::duration> saleSleeps() const {
    auto all = clock.sleeps();
    return std::vector<Clock::duration>(all.begin() + static_cast<std::ptrdiff_t>(sleepsBefore_), all.end());
  }

  // The steps of a sale from the first driver call to the end of the sale,
  // when the register has nothing to ask for.
  static Procs openingSteps() {
    return {"ecr_sale_state", "ecr_state",  "set_cashier_name", "block_ecr_keys", "ecr_key_blocking_status",
            "start_sale",     "set_sale_type"};
  }

  // The read-back of a finished sale and the keypad wish applied again.
  static Procs closingSteps() {
    return {"current_z", "current_slip_no", "receipt_data", "vat_data_of_sale", "block_ecr_keys"};
  }

  // A fresh link to the register: the caller's own close, then the first
  // attempt of the retry loop (close and initialise).
  static Procs relink() { return {"close_all", "close_all", "initialize"}; }

  // A reconnection that the register accepts: the fresh link, then the check
  // that the register is usable.
  static Procs reconnected() { return concat({relink(), {"active_device", "ecr_sale_state"}}); }

  static Procs concat(std::initializer_list<Procs> parts) {
    Procs all;
    for (const Procs& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }

  static Procs repeated(const std::string& proc, std::size_t n) { return Procs(n, proc); }

 private:
  std::size_t mark_ = 0;
  std::size_t sleepsBefore_ = 0;
};

}  // namespace velmo::testing
