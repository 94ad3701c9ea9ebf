// The keyed sales' records in the pairing file: what is written reads back,
// across a restart, beside an untouched pairing; old records go.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "store/sale_records.h"
#include "store/sqlite_statement.h"
#include "support/store_access.h"
#include "support/temp_dir.h"

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using WallTime = std::chrono::system_clock::time_point;

// The rows inserted by raw SQL further down carry the same 1800000000 in their created column, so
// a record that moved over has to read back with Created equal to kNoon.
const WallTime kNoon{std::chrono::seconds(1'800'000'000)};

// Opens no store itself: each test calls openStore(file) as often as it needs, which lets a test
// leave a file behind in one scope and reopen it in the next. gtest builds a new fixture for each
// test, so each has its own TempDir.
class SaleRecordsTest : public ::testing::Test {
 protected:
  // Keeps a failed read apart from a missing record. Both return nullopt, but a failed read also
  // fails the test, so EXPECT_FALSE(find(...)) cannot pass just because the store returned an
  // error.
  std::optional<SaleRecord> find(SaleRecords& records, const std::string& key) {
    Result<std::optional<SaleRecord>> found = records.find(key);
    EXPECT_TRUE(found.ok()) << found.status().message();
    return found.ok() ? *found : std::nullopt;
  }

  // Must stay above file, whose initialiser uses it: members are initialised in the order they are
  // declared.
  TempDir dir;
  std::filesystem::path file = dir / "data" / "sidecar.db";
};

TEST_F(SaleRecordsTest, ASaleRecordedStepByStepReadsBackAfterARestartBesideThePairing) {
  EcrPair pair{"VLM000000001", "10.0.0.5", 59000, true, 1, {{20, 2, "GENEL"}}};
  {
    // This store and its records live only in the inner scope. Both are gone before openStore runs
    // again, so what is read later comes from the file and not from memory.
    auto store = openStore(file);
    ASSERT_TRUE(store->SavePair(pair).ok());
    SaleRecords records(*store);
    ASSERT_TRUE(records.start("k-1", R"({"items":[]})", kNoon).ok());

    std::optional<SaleRecord> started = find(records, "k-1");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->RequestDigest, requestDigest(R"({"items":[]})"));
    EXPECT_EQ(started->RequestDigest.size(), 32u);
    EXPECT_EQ(started->Created, kNoon);
    EXPECT_FALSE(started->Before);
    EXPECT_FALSE(started->Total);
    EXPECT_FALSE(started->Answer);

    // The mark is the Z number and then the receipt number, as in the z_before and receipt_before
    // columns. Each call adds its own part to the record: first the mark and the serial, then the
    // total, then the answer.
    ASSERT_TRUE(records.markOpening("k-1", {3, 41}, "VLM000000001").ok());
    ASSERT_TRUE(records.markLinesSent("k-1", 10599).ok());
    // finish takes a refused sale as readily as a 200, and the body has to come back byte for
    // byte, its final line break included.
    ASSERT_TRUE(records.finish("k-1", {502, "{\"success\":false}\n"}).ok());
  }
  auto store = openStore(file);
  SaleRecords records(*store);
  std::optional<SaleRecord> done = find(records, "k-1");
  ASSERT_TRUE(done);
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(done->Before, (ReceiptMark{3, 41}));
  EXPECT_EQ(done->Register, "VLM000000001");
  EXPECT_EQ(done->Total, 10599u);
  ASSERT_TRUE(done->Answer);
  EXPECT_EQ(done->Answer->Status, 502);
  EXPECT_EQ(done->Answer->Body, "{\"success\":false}\n");

  // The pairing was saved before the first sale record, so equal JSON here shows that writing and
  // changing the records left it alone.
  PairRead read = readPair(*store);
  ASSERT_TRUE(read.pair);
  EXPECT_EQ(toJson(*read.pair), toJson(pair));
}

TEST_F(SaleRecordsTest, RestartForgetsTheProgressAndRemoveForgetsTheSale) {
  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.start("k", "{}", kNoon).ok());
  ASSERT_TRUE(records.markOpening("k", {1, 7}, "VLM000000001").ok());
  ASSERT_TRUE(records.markLinesSent("k", 500).ok());

  // Clears the mark, the serial and the total but keeps the row, so the key is still found and the
  // sale can run again under it.
  ASSERT_TRUE(records.restart("k").ok());
  std::optional<SaleRecord> again = find(records, "k");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->Before);
  EXPECT_FALSE(again->Register);
  EXPECT_FALSE(again->Total);

  ASSERT_TRUE(records.remove("k").ok());
  EXPECT_FALSE(find(records, "k"));
  EXPECT_TRUE(records.remove("k").ok()) << "removing what is gone is no failure";
  // A step on a key without a record reports kNotFound, whereas remove accepts the missing key: a
  // step without its record would otherwise be lost unnoticed.
  EXPECT_EQ(records.markOpening("k", {1, 8}, "VLM000000001").code(), Status::Code::kNotFound);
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

// A record without its answer may stand for a receipt that printed: only
// the register can tell, so age never removes it.
TEST_F(SaleRecordsTest, RemovingByAgeTakesOnlyAnsweredRecordsCreatedBeforeTheLimit) {
  auto store = openStore(file);
  SaleRecords records(*store);
  // The limit below is kNoon - 24h, so these ages fall on both sides of it and exactly on it.
  // "unanswered" is the oldest, at 48 hours, and would be the first to go if age alone decided.
  for (const auto& [key, created] : {std::pair{"old", kNoon - 25h}, {"edge", kNoon - 24h}, {"new", kNoon - 1h},
                                     {"unanswered", kNoon - 48h}}) {
    ASSERT_TRUE(records.start(key, "{}", created).ok());
  }
  for (const char* key : {"old", "edge", "new"}) ASSERT_TRUE(records.finish(key, {200, "{}"}).ok());
  ASSERT_TRUE(records.markOpening("unanswered", {1, 4}, "VLM000000001").ok());

  Result<int> removed = records.removeAnsweredBefore(kNoon - 24h);
  ASSERT_TRUE(removed.ok()) << removed.status().message();
  // Only "old", at 25 hours, goes. "edge" was created exactly at the limit and stays, as a record
  // has to be strictly earlier to be removed.
  EXPECT_EQ(*removed, 1);
  EXPECT_FALSE(find(records, "old"));
  EXPECT_TRUE(find(records, "edge"));
  EXPECT_TRUE(find(records, "new"));
  EXPECT_TRUE(find(records, "unanswered"));
}

TEST_F(SaleRecordsTest, ANewRecordMakesRoomByRemovingTheOldestAnsweredOnes) {
  auto store = openStore(file);
  // The 3 is the most records that may be kept at once, small enough to reach by hand.
  SaleRecords records(*store, 3);
  ASSERT_TRUE(records.start("waiting", "{}", kNoon - 3h).ok());
  ASSERT_TRUE(records.start("first", "{}", kNoon - 2h).ok());
  ASSERT_TRUE(records.start("second", "{}", kNoon - 1h).ok());
  for (const char* key : {"first", "second"}) ASSERT_TRUE(records.finish(key, {200, "{}"}).ok());

  // Three records exist, so a fourth needs one to leave. "waiting" is the oldest, at three hours,
  // but has no answer; of the two answered ones "first" is older, at two hours against one.
  ASSERT_TRUE(records.start("third", "{}", kNoon).ok());
  EXPECT_FALSE(find(records, "first")) << "the oldest answered record made room";
  EXPECT_TRUE(find(records, "waiting")) << "a record without its answer is never pushed out";
  EXPECT_TRUE(find(records, "second"));

  // Replacing a key's own record needs no room.
  ASSERT_TRUE(records.start("third", "{}", kNoon).ok());
  // By now "waiting", "second" and "third" are kept, and "second" is the only one with an answer,
  // so it is the one that goes.
  ASSERT_TRUE(records.start("fourth", "{}", kNoon).ok());
  EXPECT_FALSE(find(records, "second"));

  // Every record left waits for its answer: a new sale is refused.
  Status full = records.start("fifth", "{}", kNoon);
  // "waiting", "third" and "fourth" fill the three places. The refused start leaves them as they
  // were and stores nothing of "fifth".
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.message(), "too many keyed sales are waiting for their answer");
  EXPECT_FALSE(find(records, "fifth"));
  EXPECT_TRUE(find(records, "waiting"));
}

// Large bodies leave nothing behind: a record is its digest, whatever the
// request's size.
TEST_F(SaleRecordsTest, TheFileStaysSmallWhateverTheRequestsSize) {
  auto store = openStore(file);
  SaleRecords records(*store);
  // Twenty bodies of 900 KiB make about 17.6 MiB against a limit of 100 KiB, so keeping even one
  // of them whole would fail the test. The number appended to each body makes the requests differ.
  const std::string body(900 * 1024, 'x');
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(records.start("big-" + std::to_string(i), body + std::to_string(i), kNoon).ok());
  }
  store->Close();
  EXPECT_LT(std::filesystem::file_size(file), 100u * 1024);
}

// The earlier layout kept every request whole. Its records move over with
// their digests, progress and answers, and the file shrinks again.
TEST_F(SaleRecordsTest, RecordsOfTheEarlierLayoutMoveOverAndTheFileShrinks) {
  {
    // No SaleRecords is made in this scope: the table is built by hand, and upgrade first meets it
    // after the file is reopened.
    auto store = openStore(file);
    ASSERT_TRUE(store
                    ->transaction([](sqlite3* db) {
                      // The request column holds the whole body and there is no digest column, so
                      // upgrade has to work the digest out from the body. The register's serial
                      // has no column either.
                      return sqlite::exec(db,
                                          "CREATE TABLE sale_records (idempotency_key BLOB PRIMARY KEY, request BLOB "
                                          "NOT NULL, created INTEGER NOT NULL, z_before INTEGER, receipt_before "
                                          "INTEGER, total INTEGER, answer_status INTEGER, answer_body BLOB)");
                    })
                    .ok());
    ASSERT_TRUE(store
                    ->transaction([](sqlite3* db) {
                      // "open" stopped halfway, with the mark 1/7 and a total but no answer;
                      // "done" has an answer and no mark. "big" is there for its four million zero
                      // bytes, which swell the file.
                      return sqlite::exec(
                          db,
                          "INSERT INTO sale_records VALUES ('open', 'body-open', 1800000000, 1, 7, 2000, NULL, NULL);"
                          "INSERT INTO sale_records VALUES ('done', 'body-done', 1800000000, NULL, NULL, NULL, 200, "
                          "'{}');"
                          "INSERT INTO sale_records VALUES ('big', zeroblob(4000000), 1800000000, NULL, NULL, NULL, "
                          "200, '{}')");
                    })
                    .ok());
  }
  const auto grown = std::filesystem::file_size(file);
  ASSERT_GT(grown, 4'000'000u);

  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.upgrade().ok());
  std::optional<SaleRecord> open = find(records, "open");
  ASSERT_TRUE(open);
  // Equal to the digest of the same body computed now, so a request repeated after the upgrade
  // still matches its old record.
  EXPECT_EQ(open->RequestDigest, requestDigest("body-open"));
  EXPECT_EQ(open->Before, (ReceiptMark{1, 7}));
  EXPECT_EQ(open->Total, 2000u);
  EXPECT_FALSE(open->Answer);
  std::optional<SaleRecord> done = find(records, "done");
  ASSERT_TRUE(done && done->Answer);
  EXPECT_EQ(done->Answer->Body, "{}");
  EXPECT_EQ(done->Created, kNoon);
  // Deleting rows normally leaves an SQLite file at its size, with the freed pages kept for reuse,
  // so the space has to be given back on purpose. The store is still open here, so the shrinking
  // cannot wait for the close.
  EXPECT_LT(std::filesystem::file_size(file), 100u * 1024);
  EXPECT_TRUE(records.upgrade().ok()) << "a second upgrade finds nothing to do";
}

// A file whose records were kept before the register's serial was: they
// read back without one (judged as they always were), and new ones keep it.
TEST_F(SaleRecordsTest, RecordsKeptBeforeTheSerialReadBackWithoutOneAndNewOnesKeepIt) {
  {
    auto store = openStore(file);
    ASSERT_TRUE(store
                    ->transaction([](sqlite3* db) {
                      // This layout already has the digest and lacks only a column for the serial.
                      // The key is cast because a BLOB column leaves a text literal as text, and
                      // SQLite never finds text equal to a blob: a lookup by blob would miss the
                      // row.
                      return sqlite::exec(
                          db,
                          "CREATE TABLE keyed_sales (idempotency_key BLOB PRIMARY KEY, request_digest BLOB NOT NULL, "
                          "created INTEGER NOT NULL, z_before INTEGER, receipt_before INTEGER, total INTEGER, "
                          "answer_status INTEGER, answer_body BLOB);"
                          "INSERT INTO keyed_sales VALUES (CAST('open' AS BLOB), 'digest', 1800000000, 1, 7, 2000, NULL, NULL)");
                    })
                    .ok());
  }
  auto store = openStore(file);
  SaleRecords records(*store);
  ASSERT_TRUE(records.upgrade().ok());
  std::optional<SaleRecord> open = find(records, "open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Before, (ReceiptMark{1, 7}));
  EXPECT_EQ(open->Total, 2000u);
  EXPECT_FALSE(open->Register);

  ASSERT_TRUE(records.start("new", "{}", kNoon).ok());
  ASSERT_TRUE(records.markOpening("new", {1, 8}, "VLM000000002").ok());
  EXPECT_EQ(find(records, "new")->Register, "VLM000000002");
  // A second markOpening on the same key replaces the first, so the empty serial wipes out
  // VLM000000002 and reads back as none, not as an empty string.
  ASSERT_TRUE(records.markOpening("new", {1, 8}, "").ok());
  EXPECT_FALSE(find(records, "new")->Register) << "no serial known: none noted";
  EXPECT_TRUE(records.upgrade().ok()) << "a second upgrade finds nothing to do";
}

// Records of sales that waited for the register when their process ended:
// nothing of them reached it, so they go; those that did, or have their
// answer, stay.
TEST_F(SaleRecordsTest, RemovingTheNeverOpenedTakesOnlyUnansweredRecordsWithoutANumbering) {
  auto store = openStore(file);
  SaleRecords records(*store);
  for (const char* key : {"queued-1", "queued-2", "opened", "answered", "settled-unprinted"}) {
    ASSERT_TRUE(records.start(key, "{}", kNoon).ok());
  }
  // "opened" gets a mark but no answer and "answered" an answer but no mark; either is enough to
  // stay. "settled-unprinted" had a mark, but restart wiped it, so it looks like a sale that never
  // opened.
  ASSERT_TRUE(records.markOpening("opened", {1, 4}, "VLM000000001").ok());
  ASSERT_TRUE(records.finish("answered", {200, "{}"}).ok());
  ASSERT_TRUE(records.markOpening("settled-unprinted", {1, 5}, "VLM000000001").ok());
  ASSERT_TRUE(records.restart("settled-unprinted").ok());

  Result<int> removed = records.removeNeverOpened();
  ASSERT_TRUE(removed.ok()) << removed.status().message();
  EXPECT_EQ(*removed, 3);
  EXPECT_FALSE(find(records, "queued-1"));
  EXPECT_FALSE(find(records, "queued-2"));
  EXPECT_FALSE(find(records, "settled-unprinted")) << "its retry sells it, with or without the record";
  EXPECT_TRUE(find(records, "opened"));
  EXPECT_TRUE(find(records, "answered"));
}

TEST_F(SaleRecordsTest, TheDigestIsSha256) {
  struct Case {
    std::string input;
    const char* hex;
  };
  // The inputs differ in how they fill the hash's 64-byte blocks. Three bytes fit into one block
  // with their padding; the 56 letters do not, since padding takes at least 9 bytes and 56 + 9 =
  // 65, so they need two. The million letters run through thousands.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    std::string digest = requestDigest(c.input);
    std::string hex;
    // unsigned char keeps bytes above 127 positive; a negative value would index before the start
    // of digits. The first byte for "abc" is 0xba: shifted by 4 it is 11, giving 'b', and masked
    // with 15 it is 10, giving 'a'.
    for (unsigned char byte : digest) {
      const char* digits = "0123456789abcdef";
      hex += digits[byte >> 4];
      hex += digits[byte & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.input.size() << " bytes";
  }
}

TEST_F(SaleRecordsTest, AClosedStoreFailsEveryOperation) {
  auto store = openStore(file);
  SaleRecords records(*store);
  store->Close();
  // Called directly and not through the fixture's find, which would count the expected error as a
  // test failure.
  EXPECT_FALSE(records.find("k").ok());
  EXPECT_FALSE(records.start("k", "{}", kNoon).ok());
  EXPECT_FALSE(records.removeAnsweredBefore(kNoon).ok());
  EXPECT_FALSE(records.unanswered().ok());
}

}  // namespace
}  // namespace velmo::testing
