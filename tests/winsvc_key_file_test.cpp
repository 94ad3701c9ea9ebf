#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/dotenv.h"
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
                    "VELMO_ZEL4_BRIDGE_API_KEY=K\n"}),
    testing::LabelAsName());

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> valuesOf(const DotEnvText& parsed, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& [setting, value] : parsed.assignments) {
    if (setting == name) values.push_back(value);
  }
  return values;
}

TEST(KeyFile, ANewFileHoldsTheKeyAlone) {
  testing::TempDir dir;

  Result<std::filesystem::path> written = writeKeyFile(dir.path(), "new-key");

  ASSERT_TRUE(written.ok()) << written.status().message();
  EXPECT_EQ(*written, dir / ".env");
  EXPECT_EQ(readFile(dir / ".env"), "VELMO_ZEL4_BRIDGE_API_KEY=new-key\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".env.new"));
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

}  // namespace
}  // namespace velmo
