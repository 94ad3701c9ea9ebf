// The sales the status page lists: the newest first, the oldest dropped
// once the ring is full, and records from several workers all kept whole.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sale/sale_history.h"

namespace velmo {
namespace {

// Sets the reference alone; the other fields keep their defaults, as these tests identify sales by
// reference.
SaleSummary saleWithReference(std::string reference) {
  SaleSummary sale;
  sale.reference = std::move(reference);
  return sale;
}

// Keeps the order recent() gives, so comparing the result checks order as well as content.
std::vector<std::string> references(const SaleHistory& history) {
  std::vector<std::string> out;
  for (const SaleSummary& sale : history.recent()) out.push_back(sale.reference);
  return out;
}

TEST(SaleHistory, KeepsTheNewestWithinItsCapacity) {
  struct Case {
    std::size_t capacity;
    int sales;
    std::vector<std::string> listed;
  };
  // With capacity 3 and five sales, S1 and S2 are dropped. Capacity 0 must accept records and list
  // none.
  const Case cases[] = {
      {3, 0, {}},
      {3, 2, {"S2", "S1"}},
      {3, 3, {"S3", "S2", "S1"}},
      {3, 5, {"S5", "S4", "S3"}},
      {1, 4, {"S4"}},
      {0, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", " + std::to_string(c.sales) + " sales");
    SaleHistory history(c.capacity);
    for (int i = 1; i <= c.sales; ++i) history.record(saleWithReference("S" + std::to_string(i)));
    EXPECT_EQ(references(history), c.listed);
  }
}

TEST(SaleHistory, ListsTwentyByDefault) {
  SaleHistory history;
  for (int i = 1; i <= 25; ++i) history.record(saleWithReference("S" + std::to_string(i)));
  std::vector<std::string> listed = references(history);
  // Of 25 sales the default capacity keeps S6 to S25. The size is asserted first because front()
  // and back() need a non-empty vector.
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front(), "S25");
  EXPECT_EQ(listed.back(), "S6");
}

TEST(SaleHistory, KeepsWhatASaleEndedWith) {
  SaleHistory history;
  SaleSummary failed = saleWithReference("POS-9");
  failed.code = "VZ4_NO_PAPER";
  failed.took = std::chrono::milliseconds(2500);
  history.record(failed);
  SaleSummary sold = saleWithReference("POS-10");
  sold.success = true;
  sold.receiptNo = 17;
  history.record(sold);

  // Newest first: the sale recorded last is at index 0 and the failed one at index 1.
  std::vector<SaleSummary> listed = history.recent();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].success);
  EXPECT_EQ(listed[0].receiptNo, 17u);
  EXPECT_FALSE(listed[1].success);
  EXPECT_EQ(listed[1].code, "VZ4_NO_PAPER");
  EXPECT_EQ(listed[1].took, std::chrono::milliseconds(2500));
}

// Sales end on connection workers while status requests read on others.
TEST(SaleHistory, WorkersRecordAndReadAtOnce) {
  // 800 sales go through 20 places, so old entries are being replaced while the reader copies the
  // list.
  SaleHistory history(20);
  constexpr int kWorkers = 4;
  constexpr int kSalesEach = 200;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&history, w] {
      for (int i = 0; i < kSalesEach; ++i) {
        history.record(saleWithReference("W" + std::to_string(w) + "-" + std::to_string(i)));
      }
    });
  }
  std::thread reader([&history] {
    for (int i = 0; i < 200; ++i) {
      // A failed ASSERT returns from this lambda only; the main thread still joins everything.
      for (const SaleSummary& sale : history.recent()) ASSERT_EQ(sale.reference.front(), 'W');
    }
  });
  for (auto& worker : workers) worker.join();
  reader.join();

  // Read after all joins, so the list no longer changes.
  std::vector<std::string> listed = references(history);
  ASSERT_EQ(listed.size(), 20u);
  // Each worker's own sales stay in the order it made them.
  for (int w = 0; w < kWorkers; ++w) {
    const std::string prefix = "W" + std::to_string(w) + "-";
    // Starts one above the highest number, 199. Numbers must fall strictly down the list, so a
    // sale listed twice fails too.
    int newer = kSalesEach;
    for (const std::string& reference : listed) {
      // Matches only at position 0, a starts-with test. A worker may have no sale among the last
      // twenty, and then nothing is compared for it.
      if (reference.rfind(prefix, 0) != 0) continue;
      int number = std::stoi(reference.substr(prefix.size()));
      EXPECT_LT(number, newer) << reference;
      newer = number;
    }
  }
}

}  // namespace
}  // namespace velmo
