#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "logging/log_file.h"
#include "logging/log_setup.h"
#include "logging/log_stream.h"
#include "logging/logger.h"
#include "support/log_capture.h"
#include "support/project_version.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeBytes(const std::filesystem::path& path, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, 'x');
  for (std::uintmax_t left = size; left > 0;) {
    auto n = std::min<std::uintmax_t>(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

class LogFileTest : public ::testing::Test {
 protected:
  // Restores standard error as the logger's output afterwards.
  testing::LogCapture restore;
  testing::TempDir programDir;
  testing::TempDir tempDir;
};

TEST_F(LogFileTest, BannerAndPrefixedLinesGoToTheFileBesideTheProgram) {
  auto path = openLogFile(programDir.path());
  logf("[STARTUP] hello %d", 7);

  EXPECT_EQ(path, programDir / kLogFileName);
  EXPECT_EQ(logFilePath(), path.string());
  std::string text = readFile(path);
  std::regex banner(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} === Velmo ZEL4 Sidecar v)" + testing::projectVersionPattern() +
                    R"( === log: .*\n)");
  EXPECT_TRUE(std::regex_search(text, banner)) << text;
  EXPECT_NE(text.find(" [STARTUP] hello 7\n"), std::string::npos);
}

TEST_F(LogFileTest, SizeCapAppliesOnlyAboveTenMebibytes) {
  auto path = programDir / kLogFileName;
  writeBytes(path, kLogFileCap);
  openLogFile(programDir.path());
  EXPECT_GT(std::filesystem::file_size(path), kLogFileCap);  // kept and appended to

  processLogger().setOutputs({});  // closes the file: Windows cannot move an open one
  writeBytes(path, kLogFileCap + 1);
  openLogFile(programDir.path());
  EXPECT_LT(std::filesystem::file_size(path), 1024u);  // set aside, then a fresh banner
  auto older = path;
  older += ".1";
  EXPECT_EQ(std::filesystem::file_size(older), kLogFileCap + 1);
}

// While running, the file is kept near its cap the way start-up keeps it:
// the line that takes it past the cap is its last, and the next file begins
// with a line saying so. The file before is kept beside it: the last two
// files always hold the latest lines, none lost on the way.
TEST_F(LogFileTest, PassingTheCapWhileRunningStartsTheFileAgain) {
  constexpr std::uintmax_t kCap = 1000;
  const std::string filler(50, 'x');
  auto path = openLogFile(programDir.path(), kCap);

  std::vector<std::string> files;
  std::string previous;
  for (int i = 0; i < 60; ++i) {
    logf("[TEST] line %02d %s", i, filler.c_str());
    std::string text = readFile(path);
    if (text.size() < previous.size()) files.push_back(previous);
    previous = text;
  }
  files.push_back(previous);

  ASSERT_GE(files.size(), 3u);
  std::regex restarted(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[LOG\] log file passed 1000 bytes; started again; )"
                       R"(the lines before are in velmo-zel4-sidecar\.log\.1\n)");
  int next = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(f == 0, files[f].find("=== Velmo ZEL4 Sidecar") != std::string::npos);
    EXPECT_EQ(f > 0, std::regex_search(files[f], restarted)) << files[f];
    // At most one line past the cap.
    EXPECT_LT(files[f].size(), kCap + 100);
    if (f + 1 < files.size()) {
      EXPECT_GT(files[f].size(), kCap);
    }
    std::istringstream lines(files[f]);
    for (std::string line; std::getline(lines, line);) {
      auto at = line.find("[TEST] line ");
      if (at == std::string::npos) continue;
      EXPECT_EQ(std::stoi(line.substr(at + 12, 2)), next++) << line;
    }
  }
  EXPECT_EQ(next, 60);
  auto older = path;
  older += ".1";
  EXPECT_EQ(readFile(older), files[files.size() - 2]);
}

TEST(LogFileCap, IsNamedInMebibytesWhenWhole) {
  EXPECT_EQ(LogFileOutput::capText(kLogFileCap), "10 MiB");
  EXPECT_EQ(LogFileOutput::capText(1000), "1000 bytes");
}

// The temporary folder is open to every user, who could make the file there
// first: a log that cannot be written beside the program stays where it was
// (standard error), says so once, and lands in no other folder.
TEST_F(LogFileTest, AProgramFolderThatCannotHoldTheLogKeepsTheOldOutputAndNoOtherFolder) {
  testing::ScopedEnv tmpdir("TMPDIR", tempDir.path().string());
  testing::ScopedEnv tmp("TMP", tempDir.path().string());
  testing::ScopedEnv temp("TEMP", tempDir.path().string());
  // A program "folder" that is a plain file cannot hold the log.
  auto notADir = programDir / "file";
  std::ofstream(notADir) << "x";

  EXPECT_EQ(openLogFile(notADir), notADir / kLogFileName);
  logf("[STARTUP] after the warning");

  EXPECT_EQ(restore.count("Warning: could not open log file: "), 1u);
  EXPECT_FALSE(restore.contains("==="));
  EXPECT_TRUE(restore.contains("[STARTUP] after the warning"));
  EXPECT_TRUE(std::filesystem::is_empty(tempDir.path()));
}

// A file that cannot be moved aside (on Windows: a reader holds the older
// copy open without delete sharing; here the older copy's place is taken by
// a folder) keeps its lines and is appended to, at start-up and while
// running alike.
TEST_F(LogFileTest, AFileThatCannotBeMovedAsideIsAppendedToNotDeleted) {
  constexpr std::uintmax_t kCap = 1000;
  const auto path = programDir / kLogFileName;
  auto older = path;
  older += ".1";
  std::filesystem::create_directories(older / "held");
  std::ofstream(path, std::ios::binary) << "[EARLIER] a line from before the start\n" << std::string(kCap, 'x') << "\n";

  openLogFile(programDir.path(), kCap);
  for (int i = 0; i < 40; ++i) logf("[TEST] line %02d %s", i, std::string(50, 'y').c_str());

  const std::string text = readFile(path);
  EXPECT_EQ(text.rfind("[EARLIER] a line from before the start\n", 0), 0u) << "the file was started again";
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(text.find(formatText("[TEST] line %02d ", i)), std::string::npos) << "line " << i << " lost";
  }
  EXPECT_NE(text.find("[LOG] log file passed 1000 bytes; could not be started again: "), std::string::npos) << text;
  EXPECT_TRUE(std::filesystem::is_directory(older / "held"));
}

TEST(LogStream, ViewersGetLinesWrittenAfterTheyConnectInOrder) {
  LogStream stream;
  stream.write("before\n");
  auto a = stream.subscribe();
  auto b = stream.subscribe();
  for (int i = 0; i < 3; ++i) stream.write("line " + std::to_string(i) + "\n");

  for (auto* viewer : {&a, &b}) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(viewer->queue->next(std::chrono::milliseconds(0)), "line " + std::to_string(i));
    EXPECT_FALSE(viewer->queue->next(std::chrono::milliseconds(0)).has_value());
  }
  EXPECT_EQ(b.id, a.id + 1);
}

TEST(LogStream, AStalledViewerKeepsSixtyFourLinesAndDelaysNoOne) {
  LogStream stream;
  auto stalled = stream.subscribe();
  auto reading = stream.subscribe();
  for (int i = 0; i < 200; ++i) {
    stream.write("line " + std::to_string(i) + "\n");
    EXPECT_EQ(reading.queue->next(std::chrono::milliseconds(0)), "line " + std::to_string(i));
  }
  EXPECT_EQ(stalled.queue->size(), ViewerQueue::kCapacity);
  EXPECT_EQ(stalled.queue->next(std::chrono::milliseconds(0)), "line 0");
}

TEST(LogStream, UnsubscribeClosesTheQueue) {
  LogStream stream;
  auto viewer = stream.subscribe();
  stream.unsubscribe(viewer.id);
  stream.unsubscribe(viewer.id + 100);  // unknown numbers are ignored
  EXPECT_TRUE(viewer.queue->closed());
  EXPECT_EQ(stream.viewerCount(), 0u);
  stream.write("after\n");
  EXPECT_FALSE(viewer.queue->next(std::chrono::milliseconds(0)).has_value());
}

TEST(Logger, ConcurrentLinesStayWhole) {
  testing::LogCapture capture;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < 100; ++i) logf("[T%d] line %d", t, i);
    });
  }
  for (auto& w : workers) w.join();
  auto lines = capture.messages();
  ASSERT_EQ(lines.size(), 400u);
  std::regex whole(R"(^\[T\d\] line \d+$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace velmo
