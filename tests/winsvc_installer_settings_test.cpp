// What an installer's settings do to the .env beside the program: each one
// set in place, every other line kept, nothing changed on a refusal.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "winsvc/installer_settings.h"

namespace velmo {
namespace {

using Args = std::vector<std::string>;

// Read in binary mode: text mode on Windows would turn \r\n into \n, and the tests compare line
// ends exactly.
std::string envFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the code
// under test opens the file.
void putEnvFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST(InstallerSettings, TakesTheValuesAfterTheirWords) {
  InstallerSettings both = installerSettingsFrom(Args{"prog", "configure", "--api-key", "k1", "--port", "9100"});
  EXPECT_EQ(both.apiKey, "k1");
  EXPECT_EQ(both.port, "9100");
  // An installer passes an unset property as an empty value.
  InstallerSettings empty = installerSettingsFrom(Args{"prog", "configure", "--api-key", "", "--port", ""});
  EXPECT_EQ(empty.apiKey, "");
  EXPECT_EQ(empty.port, "");
  // A word at the very end has no value after it; it counts as empty instead of reading past the
  // last argument.
  EXPECT_EQ(installerSettingsFrom(Args{"prog", "configure", "--port"}).port, "");
}

TEST(InstallerSettings, SetsOneSettingAndKeepsEveryOtherLine) {
  struct Case {
    const char* what;
    // nullopt stands for no file at all, "" for a file without content; both must end up as the
    // one new line.
    std::optional<std::string> existing;
    std::string expected;
  };
  // An added line ends in \r\n, while a replaced one keeps the end it had. In the repeat case the
  // first line takes 9100 and " SIDECAR_PORT =2" goes, since spaces around the name don't make it
  // another setting.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "SIDECAR_PORT=9100\r\n"},
      {"empty file", "", "SIDECAR_PORT=9100\r\n"},
      {"appended after a last line without its end", "A=1", "A=1\r\nSIDECAR_PORT=9100\r\n"},
      {"replaced in place, line end kept", "A=1\nSIDECAR_PORT=9092\nB=2\n", "A=1\nSIDECAR_PORT=9100\nB=2\n"},
      {"a later repeat dropped", "SIDECAR_PORT=1\r\nA=1\r\n SIDECAR_PORT =2\r\n", "SIDECAR_PORT=9100\r\nA=1\r\n"},
      {"byte-order mark kept", "\xEF\xBB\xBFSIDECAR_PORT=1\r\n", "\xEF\xBB\xBFSIDECAR_PORT=9100\r\n"},
      {"a longer name is another setting", "SIDECAR_PORTS=1\r\n", "SIDECAR_PORTS=1\r\nSIDECAR_PORT=9100\r\n"},
      {"a comment naming it stays", "# SIDECAR_PORT=1\r\n", "# SIDECAR_PORT=1\r\nSIDECAR_PORT=9100\r\n"},
      // The reader takes these lines as setting the port: a line added after
      // them would never be read.
      {"behind export, replaced in place", "A=1\r\nexport SIDECAR_PORT=9092\r\nB=2\r\n",
       "A=1\r\nSIDECAR_PORT=9100\r\nB=2\r\n"},
      {"in other letter case, replaced in place", "sidecar_port=9092\n", "SIDECAR_PORT=9100\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(textWithSetting(c.existing, "SIDECAR_PORT", "9100"), c.expected);
  }
}

TEST(InstallerSettings, WritesTheKeyAndThePortBesideTheOtherLines) {
  testing::TempDir dir;
  putEnvFile(dir / ".env", "VELMO_ZEL4_BRIDGE_API_KEY=old\r\nLISTEN_ADDR=192.168.1.20\r\nSIDECAR_PORT=9092\r\n");
  ASSERT_TRUE(writeInstallerSettings(dir.path(), {"new-key-0123456789", "9100"}).ok());
  EXPECT_EQ(envFileText(dir / ".env"),
            "VELMO_ZEL4_BRIDGE_API_KEY=new-key-0123456789\r\nLISTEN_ADDR=192.168.1.20\r\nSIDECAR_PORT=9100\r\n");
  // The tray, which may not read .env, finds the port beside it.
  EXPECT_NE(envFileText(dir / "tray.env").find("\r\nSIDECAR_PORT=9100\r\n"), std::string::npos);

  // Nothing given: the file stays as it is.
  ASSERT_TRUE(writeInstallerSettings(dir.path(), {"", ""}).ok());
  // Still 9100 from the call before: an empty value means "leave it", not "clear it".
  EXPECT_EQ(envFileText(dir / ".env"),
            "VELMO_ZEL4_BRIDGE_API_KEY=new-key-0123456789\r\nLISTEN_ADDR=192.168.1.20\r\nSIDECAR_PORT=9100\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / ".env.new"));
}

TEST(InstallerSettings, RefusesABadPortOrKeyAndChangesNothing) {
  testing::TempDir dir;
  const std::string before = "VELMO_ZEL4_BRIDGE_API_KEY=old\r\nSIDECAR_PORT=9092\r\n";
  putEnvFile(dir / ".env", before);
  // 0 and 65536 lie just outside the range; "+80", "80a" and "8 0" would pass a parser that skips
  // a sign or stops at the first odd character. The key beside them is acceptable, so the port
  // alone causes the refusal.
  for (const char* port : {"0", "65536", "99999", "-1", "+80", "80a", "8 0", "123456"}) {
    SCOPED_TRACE(port);
    Status refused = writeInstallerSettings(dir.path(), {"new-key-0123456789", port});
    EXPECT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("1 to 65535"), std::string::npos) << refused.message();
  }
  // A line break inside the key would write a second line to .env and set the port to 1 by way of
  // the key.
  EXPECT_FALSE(writeInstallerSettings(dir.path(), {"new-key-0123456789\r\nSIDECAR_PORT=1", "9100"}).ok());
  // 15 characters, one short of the minimum, with a port that is fine by itself.
  Status shortKey = writeInstallerSettings(dir.path(), {"fifteen-chars!!", "9100"});
  EXPECT_FALSE(shortKey.ok());
  EXPECT_NE(shortKey.message().find("a new key needs at least 16"), std::string::npos) << shortKey.message();
  // One look after all the refused calls is enough: had one of them written the good half of its
  // pair, the text would differ.
  EXPECT_EQ(envFileText(dir / ".env"), before);
  // The highest port is accepted, and the three-character key "old" stays: the minimum length
  // applies to a key that is given, not to the one already in the file.
  EXPECT_TRUE(writeInstallerSettings(dir.path(), {"", "65535"}).ok());
  EXPECT_EQ(envFileText(dir / ".env"), "VELMO_ZEL4_BRIDGE_API_KEY=old\r\nSIDECAR_PORT=65535\r\n");
}

}  // namespace
}  // namespace velmo
