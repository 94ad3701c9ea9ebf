/*
 * Checks how .env text is parsed and how a loaded file reaches the process environment. The
 * loading tests write files into a temporary folder, load them and read the variables back. That
 * environment outlives a single test, so the fixture clears its variables afterwards. The parser's
 * test works on text alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "app/dotenv.h"
#include "platform/environment.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

class DotEnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A variable left set would count as already present in the next test and block its load. A
    // new test variable's name belongs in this list.
    for (const char* name : {"VELMO_T_A", "VELMO_T_B", "VELMO_T_C", "VELMO_T_EMPTY"}) platform::unsetEnv(name);
  }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    auto path = dir / name;
    // Binary mode keeps the line endings as given, and the temporary stream closes here, so the
    // file is complete before it is loaded.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testing::TempDir dir;
};

TEST_F(DotEnvTest, NeverOverridesAVariableAlreadyPresentEvenEmpty) {
  platform::setEnv("VELMO_T_A", "from-process");
  // Set but empty still counts as present, so "filled" must not replace it.
  platform::setEnv("VELMO_T_EMPTY", "");
  auto first = write("first.env", "VELMO_T_A=from-first\r\nVELMO_T_B=from-first\r\nVELMO_T_EMPTY=filled\r\n");
  auto second = write("second.env", "VELMO_T_B=from-second\nVELMO_T_C=from-second\n");

  loadDotEnv(first);
  // The first file has set VELMO_T_B by now, so the second adds just VELMO_T_C.
  loadDotEnv(second);

  EXPECT_EQ(platform::getEnv("VELMO_T_A"), "from-process");
  EXPECT_EQ(platform::getEnv("VELMO_T_B"), "from-first");
  EXPECT_EQ(platform::getEnv("VELMO_T_C"), "from-second");
  EXPECT_EQ(platform::getEnv("VELMO_T_EMPTY"), "");
}

TEST_F(DotEnvTest, MalformedFileIsSkippedWhole) {
  // The valid line before the bad one must not take effect either.
  loadDotEnv(write("bad.env", "VELMO_T_A=1\nthis line has no equals sign\nVELMO_T_B=2\n"));
  EXPECT_FALSE(platform::getEnv("VELMO_T_A").has_value());
  EXPECT_FALSE(platform::getEnv("VELMO_T_B").has_value());
  loadDotEnv(dir / "missing.env");
}

TEST_F(DotEnvTest, ReadsTheKeyFileSetupWrites) {
  // The value runs from the first equals sign, so the later one stays part of it.
  loadDotEnv(write("key.env", "# written by setup\r\nVELMO_T_A=k3y-with=equals\r\n\r\n"));
  EXPECT_EQ(platform::getEnv("VELMO_T_A"), "k3y-with=equals");
}

TEST(DotEnvText, ParsesEachLineFormItAccepts) {
  struct Case {
    const char* text;
    std::vector<DotEnvAssignment> expected;
  };
  const Case cases[] = {
      {"A=1\r\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"  export  A = spaced value \t\n", {{"A", "spaced value"}}},
      {"A=\"quoted\"\nB='single'\nC=\"unmatched'\n", {{"A", "quoted"}, {"B", "single"}, {"C", "\"unmatched'"}}},
      {"# comment\n\n\t\nA=\n", {{"A", ""}}},
      {"_x.y=a=b", {{"_x.y", "a=b"}}},
  };
  for (const Case& c : cases) {
    auto parsed = parseDotEnv(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // One bad line fails the whole text, even after a good one.
  for (const char* malformed : {"A=1\nnothing", "9A=1", "=1", "A B=1", "export A"}) {
    EXPECT_FALSE(parseDotEnv(malformed).has_value()) << malformed;
  }
}

}  // namespace
}  // namespace velmo
