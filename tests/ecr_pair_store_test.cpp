/*
 * Checks how the single pairing record is kept in an SQLite file, through the store and beneath
 * it. Many tests open the store, let it close, and then read or plant raw bytes with RawFile. The
 * store holds its file exclusively, so the order of closing and opening matters throughout, and
 * inner blocks and temporaries serve to end a store's life in time. Further tests cover a second
 * opener, a writer killed in the middle of its saves, and locations that cannot be used.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "store/pair_store.h"
#include "support/store_access.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmo {
namespace {

using testing::openStore;
using testing::PairRead;
using testing::readPair;
using testing::TempDir;

// Direct access to the file between two openings of the store, to see and
// plant exactly what lies on disk.
class RawFile {
 public:
  explicit RawFile(const std::filesystem::path& path) {
    // sqlite3_open expects UTF-8, whatever encoding the platform uses for its narrow paths.
    const std::u8string utf8 = path.u8string();
    EXPECT_EQ(sqlite3_open(std::string(utf8.begin(), utf8.end()).c_str(), &db_), SQLITE_OK);
  }
  // SQLite usually hands out a handle even when opening failed, and closing a null one does
  // nothing, so no check is needed.
  ~RawFile() { sqlite3_close(db_); }

  // The stored value of the pairing record; "<none>" when there is none.
  std::string current() {
    sqlite3_stmt* stmt = nullptr;
    // Keys are stored as blobs, and in SQLite a text value never equals a blob. Without the CAST
    // the row would not be found.
    sqlite3_prepare_v2(db_, "SELECT value FROM kv WHERE bucket='pair' AND key=CAST('current' AS BLOB)", -1, &stmt,
                       nullptr);
    std::string value = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // The column's memory belongs to the statement and is gone after finalize, so the bytes are
      // copied first. The length comes from SQLite, not from a terminator.
      value.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                   static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return value;
  }

  bool bucketExists(const std::string& bucket) {
    sqlite3_stmt* stmt = nullptr;
    // A bucket is marked by a row of its own with an empty key. That is why it can exist without a
    // record and outlast the deletion of one.
    sqlite3_prepare_v2(db_, "SELECT 1 FROM kv WHERE bucket=?1 AND key=X''", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, bucket.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return found;
  }

  // Writes past SavePair, so that text the store would not produce itself can be put in the
  // record's place.
  void plant(const std::string& value) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO kv VALUES ('pair', CAST('current' AS BLOB), ?1)", -1, &stmt,
                       nullptr);
    // data() is not null even for an empty string, so the empty case is stored as a blob of length
    // zero and not as SQL NULL.
    sqlite3_bind_blob(stmt, 1, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

EcrPair samplePair() {
  EcrPair pair;
  pair.SerialNumber = "VLM000000001";
  pair.ListenAddr = "192.168.1.20";
  pair.ListenPort = 59000;
  pair.Paired = true;
  pair.ApplicationNo = 7;
  // The nameless section exercises a name that is left out, and the jump from 2 to 5 keeps section
  // numbers apart from list positions.
  pair.Sections = {{1, 1, "GIDA"}, {20, 2, ""}, {10, 5, "KITAP"}};
  return pair;
}

void expectSame(const EcrPair& got, const EcrPair& want) {
  EXPECT_EQ(got.SerialNumber, want.SerialNumber);
  EXPECT_EQ(got.ListenAddr, want.ListenAddr);
  EXPECT_EQ(got.ListenPort, want.ListenPort);
  EXPECT_EQ(got.Paired, want.Paired);
  EXPECT_EQ(got.ApplicationNo, want.ApplicationNo);
  // Must stop here on a difference, since the loop indexes both lists by the size of the first.
  ASSERT_EQ(got.Sections.size(), want.Sections.size());
  for (size_t i = 0; i < got.Sections.size(); ++i) {
    EXPECT_EQ(got.Sections[i].Rate, want.Sections[i].Rate);
    EXPECT_EQ(got.Sections[i].Section, want.Sections[i].Section);
    EXPECT_EQ(got.Sections[i].Name, want.Sections[i].Name);
  }
}

TEST(PairStore, NewFileInMissingFoldersIsEmptyAndPrivate) {
  TempDir dir;
  const auto path = dir / "a" / "b" / "sidecar.db";
  {
    auto store = openStore(path);
    PairRead read = readPair(*store);
    EXPECT_FALSE(read.pair.has_value());
    EXPECT_FALSE(read.error.has_value());
  }
  // Opening alone has written the bucket's marker row; nothing has been saved yet.
  EXPECT_TRUE(RawFile(path).bucketExists("pair"));
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file must be readable and writable by its owner alone, whatever the umask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
  // The umask can be read only by setting it, so it is changed and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Folders follow the umask: with 022 the result is 0755, with 077 it is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~static_cast<unsigned>(mask));
#endif
}

TEST(PairStore, RecordSurvivesRestartWithExactJsonLayout) {
  TempDir dir;
  const auto path = dir / "sidecar.db";
  ASSERT_TRUE(openStore(path)->SavePair(samplePair()).ok());  // closed again at once

  // Compared as text, so key order counts too. Section 2 has an empty name and therefore no "name"
  // key; reading it back must give the empty name again.
  EXPECT_EQ(RawFile(path).current(),
            R"({"serial_number":"VLM000000001","listen_addr":"192.168.1.20","listen_port":59000,"paired":true,)"
            R"("application_no":7,"sections":[{"rate":1,"section":1,"name":"GIDA"},{"rate":20,"section":2},)"
            R"({"rate":10,"section":5,"name":"KITAP"}]})");

  auto store = openStore(path);
  PairRead read = readPair(*store);
  ASSERT_TRUE(read.pair.has_value());
  expectSame(*read.pair, samplePair());
}

TEST(PairStore, SaveReplacesWholeRecordAndEmptySectionsAreLeftOut) {
  TempDir dir;
  const auto path = dir / "sidecar.db";
  {
    auto store = openStore(path);
    ASSERT_TRUE(store->SavePair(samplePair()).ok());
    EcrPair second = samplePair();
    second.SerialNumber = "VLM000000002";
    second.Sections.clear();
    ASSERT_TRUE(store->SavePair(second).ok());
    PairRead read = readPair(*store);
    ASSERT_TRUE(read.pair.has_value());
    EXPECT_EQ(read.pair->SerialNumber, "VLM000000002");
    EXPECT_TRUE(read.pair->Sections.empty());
  }
  // Looks at the raw text because, read through the store, a missing list and an empty one would
  // look the same.
  EXPECT_EQ(RawFile(path).current().find("sections"), std::string::npos);
}

TEST(PairStore, DeleteLeavesNothingAndIsRepeatable) {
  TempDir dir;
  const auto path = dir / "sidecar.db";
  {
    auto store = openStore(path);
    ASSERT_TRUE(store->SavePair(samplePair()).ok());
    EXPECT_TRUE(store->DeletePair().ok());
    // Deleting when no record is left counts as success, and reading afterwards gives no pair and
    // no error.
    EXPECT_TRUE(store->DeletePair().ok());
    PairRead read = readPair(*store);
    EXPECT_FALSE(read.pair.has_value());
    EXPECT_FALSE(read.error.has_value());
  }
  RawFile raw(path);
  EXPECT_EQ(raw.current(), "<none>");
  EXPECT_TRUE(raw.bucketExists("pair"));
}

TEST(PairStore, StoredTextIsReadAsTheSystemExpects) {
  struct Case {
    const char* stored;
    bool error;
    bool present;
    const char* serial;
  };
  // Broken JSON, an empty value, wrong types, fractions and numbers out of range (4294967296 is
  // 2^32) are errors and are not replaced by defaults. Unknown keys are skipped. A record counts
  // as present once it has a serial, even with paired false; with an empty serial and paired false
  // it counts as absent, just like null.
  const Case cases[] = {
      {"not json", true, false, ""},
      {"", true, false, ""},
      {R"({"serial_number":"A1","paired":true,"future_key":{"x":1}})", false, true, "A1"},
      {R"({"serial_number":"A1","paired":false})", false, true, "A1"},
      {R"({"serial_number":"","paired":false,"listen_port":1})", false, false, ""},
      {"null", false, false, ""},
      {"[1,2]", true, false, ""},
      {R"({"serial_number":5,"paired":true})", true, false, ""},
      {R"({"serial_number":"A1","paired":true,"listen_port":4294967296})", true, false, ""},
      {R"({"serial_number":"A1","paired":true,"application_no":-1})", true, false, ""},
      {R"({"serial_number":"A1","paired":true,"listen_port":1.5})", true, false, ""},
      {R"({"serial_number":"A1","paired":"yes"})", true, false, ""},
      {R"({"serial_number":"A1","paired":true,"sections":[{"rate":"18"}]})", true, false, ""},
  };
  TempDir dir;
  const auto path = dir / "sidecar.db";
  // Creates the file and its table, which plant() needs, and closes at the end of the statement.
  openStore(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // This temporary closes its connection before the store opens the file on the next line.
    RawFile(path).plant(c.stored);
    auto store = openStore(path);
    PairRead read = readPair(*store);
    EXPECT_EQ(read.error.has_value(), c.error);
    ASSERT_EQ(read.pair.has_value(), c.present);
    if (c.present) {
      EXPECT_EQ(read.pair->SerialNumber, c.serial);
    }
  }
}

TEST(PairStore, SecondOpenerWaitsUntilTheFirstHasClosed) {
  TempDir dir;
  const auto path = dir / "sidecar.db";
  auto first = openStore(path);
  ASSERT_TRUE(first->SavePair(samplePair()).ok());

  std::atomic<bool> opened{false};
  std::string seen;
  std::thread second([&] {
    auto store = openStore(path);
    // Set straight after opening returns, so the flag tells when the wait was over and not when
    // the read was done.
    opened = true;
    PairRead read = readPair(*store);
    if (read.pair) seen = read.pair->SerialNumber;
  });
  // Not opened while the first holds the file; a store that did not wait
  // would open in well under this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(opened.load());
  first->Close();
  // seen is a plain string written by the other thread; it may be read only after the join.
  second.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(seen, "VLM000000001");
}

TEST(PairStore, KilledWhileSavingLeavesTheOldOrTheNewRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and SIGKILL";
#else
  TempDir dir;
  const auto path = dir / "sidecar.db";
  ASSERT_TRUE(openStore(path)->SavePair(samplePair()).ok());

  // Kill the writer after different numbers of completed saves, so the kill
  // lands at different points of a save.
  for (int saves : {1, 3, 7, 20, 50}) {
    SCOPED_TRACE(saves);
    // The child writes one byte for each completed save, which lets the parent count them.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      // The child opens a store of its own. The parent holds none at the fork, because SQLite
      // connections must not be carried across one.
      auto store = openStore(path);
      EcrPair pair = samplePair();
      for (unsigned i = 0;; ++i) {
        // Serial and section count change together, so a mixture of two saves would be recognized:
        // ...2 goes with one section, ...1 with three.
        pair.SerialNumber = i % 2 == 0 ? "VLM000000002" : "VLM000000001";
        pair.Sections.resize(i % 2 == 0 ? 1 : 3);
        // _exit ends the child without running the exit handlers it inherited from the test
        // program.
        if (!store->SavePair(pair).ok()) ::_exit(2);
        if (::write(progress[1], "x", 1) != 1) ::_exit(3);
      }
    }
    ::close(progress[1]);
    char byte = 0;
    // Blocks until the wanted number of saves is done. If the child ends early, the closed pipe
    // gives 0 and the test fails instead of hanging.
    for (int i = 0; i < saves; ++i) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    // Proves that the child died from the signal and had not left earlier through one of its own
    // exits.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto store = openStore(path);
    PairRead read = readPair(*store);
    ASSERT_FALSE(read.error.has_value()) << *read.error;
    ASSERT_TRUE(read.pair.has_value());
    // resize() adds blank sections, so the number of sections is compared and not their content.
    const bool first = read.pair->SerialNumber == "VLM000000001" && read.pair->Sections.size() == 3;
    const bool second = read.pair->SerialNumber == "VLM000000002" && read.pair->Sections.size() == 1;
    EXPECT_TRUE(first || second) << read.pair->SerialNumber << " with " << read.pair->Sections.size();
  }
#endif
}

TEST(PairStore, UnusableLocationsAreReportedWithTheLineToLog) {
  TempDir dir;
  // A plain file stands where a folder would be needed, so creating the store's folder must fail.
  std::ofstream(dir / "file") << "x";
  Result<std::unique_ptr<Store>> underFile = NewStore(dir / "file" / "sidecar.db", systemClock());
  ASSERT_FALSE(underFile.ok());
  // rfind with position 0 tests the beginning only; the system's own reason follows it.
  EXPECT_EQ(underFile.status().message().rfind("failed to create store dir: ", 0), 0u) << underFile.status().message();

  // The file has the size of a database page but no SQLite header. The failure must come from
  // NewStore and not from a first read later.
  std::ofstream(dir / "garbage.db") << std::string(4096, 'g');
  Result<std::unique_ptr<Store>> garbage = NewStore(dir / "garbage.db", systemClock());
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.status().message().rfind("failed to open store database: ", 0), 0u) << garbage.status().message();
}

}  // namespace
}  // namespace velmo
