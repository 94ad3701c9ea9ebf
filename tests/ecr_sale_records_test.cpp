// The keyed sales' records in the pairing file: what is written reads back,
// across a restart, beside an untouched pairing; old records go.

#include <gtest/gtest.h>

#include <chrono>

#include "ecr/sale_records.h"
#include "support/store_access.h"
#include "support/temp_dir.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

const WallTime kNoon{std::chrono::seconds(1'800'000'000)};

class SaleRecordsTest : public ::testing::Test {
 protected:
  std::optional<SaleRecord> find(SaleRecords& records, const std::string& key) {
    Result<std::optional<SaleRecord>> found = records.find(key);
    EXPECT_TRUE(found.ok()) << found.status().message();
    return found.ok() ? *found : std::nullopt;
  }

  TempDir dir;
  std::filesystem::path file = dir / "data" / "sidecar.db";
};

TEST_F(SaleRecordsTest, ASaleRecordedStepByStepReadsBackAfterARestartBesideThePairing) {
  EcrPair pair{"VLM000000001", "10.0.0.5", 59000, true, 1, {{20, 2, "GENEL"}}};
  {
    auto store = openStore(file);
    ASSERT_TRUE(store->SavePair(pair).ok());
    SaleRecords records(*store);
    ASSERT_TRUE(records.start("k-1", R"({"items":[]})", kNoon).ok());

    std::optional<SaleRecord> started = find(records, "k-1");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->Request, R"({"items":[]})");
    EXPECT_EQ(started->Created, kNoon);
    EXPECT_FALSE(started->Before);
    EXPECT_FALSE(started->Total);
    EXPECT_FALSE(started->Answer);

    ASSERT_TRUE(records.markOpening("k-1", {3, 41}).ok());
    ASSERT_TRUE(records.markLinesSent("k-1", 10599).ok());
    ASSERT_TRUE(records.finish("k-1", {502, "{\"success\":false}\n"}).ok());
  }
  auto store = openStore(file);
  SaleRecords records(*store);
  std::optional<SaleRecord> done = find(records, "k-1");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Before, (ReceiptMark{3, 41}));
  EXPECT_EQ(done->Total, 10599u);
  ASSERT_TRUE(done->Answer);
  EXPECT_EQ(done->Answer->Status, 502);
  EXPECT_EQ(done->Answer->Body, "{\"success\":false}\n");

  PairRead read = readPair(*store);
  ASSERT_TRUE(read.pair);
  EXPECT_EQ(toJson(*read.pair), toJson(pair));
}

TEST_F(SaleRecordsTest, RestartForgetsTheProgressAndRemoveForgetsTheSale) {
  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.start("k", "{}", kNoon).ok());
  ASSERT_TRUE(records.markOpening("k", {1, 7}).ok());
  ASSERT_TRUE(records.markLinesSent("k", 500).ok());

  ASSERT_TRUE(records.restart("k").ok());
  std::optional<SaleRecord> again = find(records, "k");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Before);
  EXPECT_FALSE(again->Total);

  ASSERT_TRUE(records.remove("k").ok());
  EXPECT_FALSE(find(records, "k"));
  EXPECT_TRUE(records.remove("k").ok()) << "removing what is gone is no failure";
  EXPECT_EQ(records.markOpening("k", {1, 8}).code(), Status::Code::kNotFound);
  EXPECT_EQ(records.finish("k", {200, "{}"}).code(), Status::Code::kNotFound);
}

// Keys are compared byte for byte: case and blanks count.
TEST_F(SaleRecordsTest, KeysAreExactBytes) {
  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.start("Key", "{}", kNoon).ok());
  EXPECT_FALSE(find(records, "key"));
  EXPECT_FALSE(find(records, "Key "));
  EXPECT_TRUE(find(records, "Key"));
}

TEST_F(SaleRecordsTest, RemovingByAgeTakesOnlyTheRecordsCreatedBeforeTheLimit) {
  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.start("old", "{}", kNoon - 25h).ok());
  ASSERT_TRUE(records.start("edge", "{}", kNoon - 24h).ok());
  ASSERT_TRUE(records.start("new", "{}", kNoon - 1h).ok());

  Result<int> removed = records.removeCreatedBefore(kNoon - 24h);
  ASSERT_TRUE(removed.ok()) << removed.status().message();
  EXPECT_EQ(*removed, 1);
  EXPECT_FALSE(find(records, "old"));
  EXPECT_TRUE(find(records, "edge"));
  EXPECT_TRUE(find(records, "new"));
}

TEST_F(SaleRecordsTest, AClosedStoreFailsEveryOperation) {
  auto store = openStore(file);
  SaleRecords records(*store);
  store->Close();
  EXPECT_FALSE(records.find("k").ok());
  EXPECT_FALSE(records.start("k", "{}", kNoon).ok());
  EXPECT_FALSE(records.removeCreatedBefore(kNoon).ok());
}

}  // namespace
}  // namespace velmo::testing
