/*
 * Checks how the bridge key gets into the .env settings, first as text and then on disk.
 * textWithKey edits the text; checkedTextWithKey is held to the same result, but must refuse what
 * parseDotEnv would not read back; writeKeyFile carries the outcome into a folder. The file tests
 * use real files in a temporary folder. checkNewKey is a rule apart: writeKeyFile takes the
 * seven-character "new-key" here, so a caller that wants the sixteen-character minimum has to ask
 * checkNewKey itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "config/dotenv.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "winsvc/key_file.h"

namespace velmo {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

struct KeyTextCase {
  std::string label;
  std::optional<std::string> existing;
  std::string want;
};

class KeyText : public ::testing::TestWithParam<KeyTextCase> {};

// The whole text is compared, so a changed line end or a lost byte-order mark fails as surely as a
// wrong value. The one-letter key shows that textWithKey itself asks for no minimum length.
TEST_P(KeyText, SetsTheKeyAndKeepsEveryOtherLine) {
  const KeyTextCase& c = GetParam();
  EXPECT_EQ(textWithKey(c.existing, "K"), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyText,
    ::testing::Values(
        KeyTextCase{"no file", std::nullopt, "VELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"empty file", "", "VELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"other settings, no key", "SIDECAR_PORT=9092\r\nLISTEN_ADDR=10.0.0.2\r\n",
                    "SIDECAR_PORT=9092\r\nLISTEN_ADDR=10.0.0.2\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"LF file, no key", "SIDECAR_PORT=9092\nLISTEN_ADDR=10.0.0.2\n",
                    "SIDECAR_PORT=9092\nLISTEN_ADDR=10.0.0.2\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"last line without a line end", "SIDECAR_PORT=9092\r\nLISTEN_ADDR=10.0.0.2",
                    "SIDECAR_PORT=9092\r\nLISTEN_ADDR=10.0.0.2\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"key replaced in place in an LF file",
                    "SIDECAR_PORT=9092\nVELMO_ZEL4_BRIDGE_API_KEY=old\nLISTEN_ADDR=10.0.0.2\n",
                    "SIDECAR_PORT=9092\nVELMO_ZEL4_BRIDGE_API_KEY=K\nLISTEN_ADDR=10.0.0.2\n"},
        KeyTextCase{"key replaced in place in a CRLF file",
                    "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=old\r\nLISTEN_ADDR=10.0.0.2\r\n",
                    "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\nLISTEN_ADDR=10.0.0.2\r\n"},
        KeyTextCase{"key on the last line without a line end", "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=old",
                    "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=K"},
        KeyTextCase{"a second key line is dropped",
                    "VELMO_ZEL4_BRIDGE_API_KEY=first\r\nSIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=second\r\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\r\nSIDECAR_PORT=9092\r\n"},
        KeyTextCase{"a longer name is not the key", "VELMO_ZEL4_BRIDGE_API_KEY_OLD=x\r\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY_OLD=x\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"a comment is not the key", "# VELMO_ZEL4_BRIDGE_API_KEY=x\r\n",
                    "# VELMO_ZEL4_BRIDGE_API_KEY=x\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"a byte-order mark stays in front of the key line",
                    kBom + "VELMO_ZEL4_BRIDGE_API_KEY=old\r\nSIDECAR_PORT=9092\r\n",
                    kBom + "VELMO_ZEL4_BRIDGE_API_KEY=K\r\nSIDECAR_PORT=9092\r\n"},
        KeyTextCase{"a byte-order mark stays in front of another line", kBom + "SIDECAR_PORT=9092\r\n",
                    kBom + "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=K\r\n"},
        KeyTextCase{"spaces before the equals sign", "VELMO_ZEL4_BRIDGE_API_KEY \t= old\r\nSIDECAR_PORT=9092\r\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\r\nSIDECAR_PORT=9092\r\n"},
        KeyTextCase{"an indented key line", "  VELMO_ZEL4_BRIDGE_API_KEY=old\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\n"},
        // The reader takes both, and Windows' variable names ignore case:
        // left in place, the old key would win as the first setting.
        KeyTextCase{"an exported key line", "export VELMO_ZEL4_BRIDGE_API_KEY=old\r\nSIDECAR_PORT=9092\r\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\r\nSIDECAR_PORT=9092\r\n"},
        KeyTextCase{"a key line in other letter case", "velmo_zel4_bridge_api_key=old\r\n",
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\r\n"}),
    testing::LabelAsName());

// Binary mode keeps CRLF as two bytes on Windows too. A file that cannot be opened reads as "",
// the same as an empty one, so the tests ask exists() where absence matters.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to writeKeyFile.
void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Gives the values in the order of the assignments and keeps duplicates, so comparing with a
// one-element list proves both the value and that the name is set just once.
std::vector<std::string> valuesOf(const DotEnvText& parsed, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [setting, value] : parsed.assignments) {
    if (setting == name) values.push_back(value);
  }
  return values;
}

struct CheckCase {
  std::string label;
  std::optional<std::string> existing;
  std::string key;
  std::string failure;  // a part of the failure; empty: the text is good
};

class CheckedKeyText : public ::testing::TestWithParam<CheckCase> {};

// What the program will read from the written file decides: the whole file
// is skipped at a line its reader rejects, and the key must read back as
// given. The failure names the line by number only (its text may be a key).
TEST_P(CheckedKeyText, TheProgramsReaderGetsTheNewKeyOrTheLineIsNamed) {
  const CheckCase& c = GetParam();
  Result<std::string> text = checkedTextWithKey("C:\\Kasa\\.env", c.existing, c.key);
  if (c.failure.empty()) {
    ASSERT_TRUE(text.ok()) << text.status().message();
    const DotEnvText parsed = parseDotEnv(*text);
    // Zero means that no line was rejected, as the messages count lines from 1. It does not say
    // that there is a setting, hence the next check.
    EXPECT_EQ(parsed.badLine, 0u);
    ASSERT_FALSE(parsed.assignments.empty());
    // Checking must not alter the text: a good result is byte for byte what textWithKey gives.
    EXPECT_EQ(*text, textWithKey(c.existing, c.key));
  } else {
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.status().message().find(c.failure), std::string::npos) << text.status().message();
    // The rejected line of one case reads "secret words", so this word in the message would mean
    // that the line was quoted.
    EXPECT_EQ(text.status().message().find("secret"), std::string::npos) << "no line's text in the message";
  }
}

// The last two cases start from no file, so the key alone can be at fault: 'new' has five
// characters, but the reader would hand back the three inside the quotes, and blanks around a key
// go the same way. A name with a dash is rejected although its line has an equals sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckedKeyText,
    ::testing::Values(
        CheckCase{"a plain file", "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=old\r\n", "new", ""},
        CheckCase{"no file", std::nullopt, "new", ""},
        CheckCase{"a line without an equals sign",
                  "SIDECAR_PORT=9092\r\nsecret words\r\nVELMO_ZEL4_BRIDGE_API_KEY=old\r\n", "new",
                  "C:\\Kasa\\.env line 2 is not NAME=value, so the program would skip the whole file"},
        CheckCase{"a name with a dash", "MY-SECRET=1\r\n", "new", "line 1 is not NAME=value"},
        CheckCase{"a key in quotes would lose them", std::nullopt, "'new'", "would not read back unchanged"},
        CheckCase{"a key with blanks around it would lose them", std::nullopt, " new ", "would not read back unchanged"}),
    testing::LabelAsName());

TEST(KeyFile, ARejectedLineLeavesTheOldFileAsItWas) {
  testing::TempDir dir;
  // The key line comes first and could be replaced; the bad second line must still stop the whole
  // write.
  const std::string old = "VELMO_ZEL4_BRIDGE_API_KEY=old\r\nnot a setting\r\n";
  writeFile(dir / ".env", old);

  Result<std::filesystem::path> written = writeKeyFile(dir.path(), "new-key");

  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.status().message().find("line 2 is not NAME=value"), std::string::npos)
      << written.status().message();
  EXPECT_EQ(readFile(dir / ".env"), old);
  EXPECT_FALSE(std::filesystem::exists(dir / ".env.new"));
}

TEST(KeyFile, ANewFileHoldsTheKeyAlone) {
  testing::TempDir dir;

  Result<std::filesystem::path> written = writeKeyFile(dir.path(), "new-key");

  ASSERT_TRUE(written.ok()) << written.status().message();
  EXPECT_EQ(*written, dir / ".env");
  EXPECT_EQ(readFile(dir / ".env"), "VELMO_ZEL4_BRIDGE_API_KEY=new-key\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".env.new"));
#ifndef _WIN32
  // The key is for the service only; on Windows its access list says so,
  // which wine does not keep.
  EXPECT_EQ(std::filesystem::status(dir / ".env").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

TEST(KeyFile, AReplacedFileReadsBackWithTheNewKeyAndTheOtherSettings) {
  testing::TempDir dir;
  writeFile(dir / ".env", kBom + "SIDECAR_PORT=9092\r\nVELMO_ZEL4_BRIDGE_API_KEY=old-key\r\nLISTEN_ADDR=10.0.0.2");

  Result<std::filesystem::path> written = writeKeyFile(dir.path(), "new-key");

  ASSERT_TRUE(written.ok()) << written.status().message();
  EXPECT_FALSE(std::filesystem::exists(dir / ".env.new"));
  const DotEnvText parsed = parseDotEnv(readFile(dir / ".env"));
  EXPECT_EQ(parsed.badLine, 0u);
  EXPECT_EQ(valuesOf(parsed, "VELMO_ZEL4_BRIDGE_API_KEY"), std::vector<std::string>{"new-key"});
  // SIDECAR_PORT follows the byte-order mark directly; had the mark become part of the name, this
  // list would be empty.
  EXPECT_EQ(valuesOf(parsed, "SIDECAR_PORT"), std::vector<std::string>{"9092"});
  EXPECT_EQ(valuesOf(parsed, "LISTEN_ADDR"), std::vector<std::string>{"10.0.0.2"});
}

TEST(KeyFile, AFolderThatIsNotThereIsAFailureAndLeavesNothing) {
  testing::TempDir dir;
  const std::filesystem::path missing = dir / "missing";

  Result<std::filesystem::path> written = writeKeyFile(missing, "new-key");

  EXPECT_FALSE(written.ok());
  EXPECT_FALSE(std::filesystem::exists(missing));
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A new key is counted in characters, as whoever types it counts them.
TEST(NewKey, FewerThanSixteenCharactersOrALineBreakIsRefused) {
  struct Case {
    const char* what;
    std::string key;
    bool taken;
  };
  // The keys sit on either side of the limit: 15 and 16 letters, then 8 and 16 characters of two
  // bytes each, where a count of bytes would take the 8. The last key is long enough, so only its
  // line break can refuse it; written out, it would add SIDECAR_PORT=1 as a setting of its own.
  const std::vector<Case> cases = {
      {"fifteen letters", "abcdefghijklmno", false},
      {"sixteen letters", "abcdefghijklmnop", true},
      {"eight two-byte letters: sixteen bytes", repeated("\xC3\xA7", 8), false},
      {"sixteen two-byte letters", repeated("\xC3\xA7", 16), true},
      {"long, with a line break", "abcdefghijklmnop\r\nSIDECAR_PORT=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status checked = checkNewKey(c.key);
    EXPECT_EQ(checked.ok(), c.taken) << checked.message();
  }
  EXPECT_EQ(checkNewKey("short").message(), "the key has 5 characters; a new key needs at least 16");
}

}  // namespace
}  // namespace velmo
