/*
 * Checks how NAME=value files reach the process environment and how such text is parsed. The
 * fixture tests write a file into a temporary folder, load it with loadDotEnv and read the
 * variables back through platform::getEnv; the last test hands text straight to parseDotEnv. The
 * environment belongs to the whole process, so the names used by the fixture tests are unset after
 * each one.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/dotenv.h"
#include "platform/environment.h"
#include "platform/utf8_path.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

class DotEnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A name left set would count as already present and block the next load, so a test that uses
    // a new name must add it here.
    for (const char* name : {"VELMO_T_A", "VELMO_T_B", "VELMO_T_C", "VELMO_T_EMPTY"}) platform::unsetEnv(name);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = dir / name;
    // Binary mode keeps \r\n as written on every platform. The temporary stream closes at the end
    // of the statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::TempDir dir;
};

TEST_F(DotEnvTest, NeverOverridesAVariableAlreadyPresentEvenEmpty) {
  platform::setEnv("VELMO_T_A", "from-process");
  platform::setEnv("VELMO_T_EMPTY", "");
  auto first = write("first.env", "VELMO_T_A=from-first\r\nVELMO_T_B=from-first\r\nVELMO_T_EMPTY=filled\r\n");
  auto second = write("second.env", "VELMO_T_B=from-second\nVELMO_T_C=from-second\n");

  EXPECT_TRUE(loadDotEnv(first).ok());
  EXPECT_TRUE(loadDotEnv(second).ok());

  EXPECT_EQ(platform::getEnv("VELMO_T_A"), "from-process");
  EXPECT_EQ(platform::getEnv("VELMO_T_B"), "from-first");
  EXPECT_EQ(platform::getEnv("VELMO_T_C"), "from-second");
  EXPECT_EQ(platform::getEnv("VELMO_T_EMPTY"), "");
}

TEST_F(DotEnvTest, MalformedFileIsSkippedWhole) {
  // The good first line matters: VELMO_T_A staying unset shows that nothing is applied once a
  // later line fails.
  EXPECT_FALSE(loadDotEnv(write("bad.env", "VELMO_T_A=1\nthis line has no equals sign\nVELMO_T_B=2\n")).ok());
  EXPECT_FALSE(platform::getEnv("VELMO_T_A").has_value());
  EXPECT_FALSE(platform::getEnv("VELMO_T_B").has_value());
  EXPECT_TRUE(loadDotEnv(dir / "missing.env").ok());
}

// The line to log names the file and the line that stopped it, and never
// shows a value: the line may hold the key with a typo in its name.
TEST_F(DotEnvTest, SkippedFileSaysWhichLineStoppedIt) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"VELMO_T_A=1\nsecret-key-without-a-name\n", 2},
      {"# comment\r\n\r\nVELMO_T_A=1\r\n9LIVES=secret-key\r\n", 4},
      {"VELMO T_A=secret-key\n", 1},
      {"=secret-key\n", 1},
      // A mark anywhere but at the very start is not ignored.
      {"VELMO_T_A=1\n\xEF\xBB\xBFVELMO_T_B=secret-key\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto path = write("bad.env", c.text);
    Status loaded = loadDotEnv(path);
    EXPECT_EQ(loaded.message(),
              platform::pathToUtf8(path) + " skipped: line " + std::to_string(c.line) + " is not NAME=value");
    EXPECT_EQ(loaded.message().find("secret-key"), std::string::npos);
    EXPECT_FALSE(platform::getEnv("VELMO_T_A").has_value());
  }
}

TEST_F(DotEnvTest, ByteOrderMarkOfNotepadIsIgnored) {
  for (const char* text : {"\xEF\xBB\xBFVELMO_T_A=k3y\r\nVELMO_T_B=2\r\n", "\xEF\xBB\xBF# key\nVELMO_T_A=k3y\nVELMO_T_B=2\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(loadDotEnv(write("notepad.env", text)).ok());
    EXPECT_EQ(platform::getEnv("VELMO_T_A"), "k3y");
    EXPECT_EQ(platform::getEnv("VELMO_T_B"), "2");
    // Without this the second round would find both variables still set and pass whatever its load
    // did.
    TearDown();
  }
}

TEST_F(DotEnvTest, ReadsTheKeyFileSetupWrites) {
  EXPECT_TRUE(loadDotEnv(write("key.env", "# written by setup\r\nVELMO_T_A=k3y-with=equals\r\n\r\n")).ok());
  EXPECT_EQ(platform::getEnv("VELMO_T_A"), "k3y-with=equals");
}

TEST(DotEnvText, ParsesEachLineFormItAccepts) {
  struct Case {
    const char* text;
    std::vector<DotEnvAssignment> expected;
  };
  // Only a matching pair of quotes is removed, and the value starts after the first equals sign,
  // so _x.y=a=b gives a=b.
  const Case cases[] = {
      {"A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"  export  A = spaced value \t\n", {{"A", "spaced value"}}},
      {"A=\"quoted\"\nB='single'\nC=\"unmatched'\n", {{"A", "quoted"}, {"B", "single"}, {"C", "\"unmatched'"}}},
      {"# comment\n\n\t\nA=\n", {{"A", ""}}},
      {"_x.y=a=b", {{"_x.y", "a=b"}}},
  };
  for (const Case& c : cases) {
    DotEnvText parsed = parseDotEnv(c.text);
    EXPECT_EQ(parsed.badLine, 0u) << c.text;
    EXPECT_EQ(parsed.assignments, c.expected) << c.text;
  }
  for (const char* malformed : {"A=1\nnothing", "9A=1", "=1", "A B=1", "export A"}) {
    EXPECT_NE(parseDotEnv(malformed).badLine, 0u) << malformed;
  }
}

}  // namespace
}  // namespace velmo
