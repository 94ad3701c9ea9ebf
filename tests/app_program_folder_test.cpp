// A program installed in a folder named in Turkish, such as
// C:\Users\Ayşe\Masaüstü\Kasa: the key comes from the .env beside it, and
// the pairing file and the log land in that folder, not in one of another
// name. Runs under Windows (wine) too, where the narrow path constructor and
// argument zero cannot name such a folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/dotenv.h"
#include "app/entry.h"
#include "logging/log_setup.h"
#include "platform/config_env.h"
#include "platform/environment.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/store_access.h"
#include "support/temp_dir.h"

namespace velmo {
namespace {

using testing::ScopedEnv;

const char* const kFolderNames[] = {"Kasa Ğüşİöç", "Masaüstü", "Ayşe", "ıİğĞşŞçÇöÖüÜ", "レジ"};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names actually in a folder, as UTF-8.
std::vector<std::string> namesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(platform::pathToUtf8(entry.path().filename()));
  }
  return names;
}

class ProgramFolderTest : public ::testing::Test {
 protected:
  testing::TempDir root;
  const std::filesystem::path folder = root.path() / platform::pathFromUtf8("Kasa Ğüşİöç");
  const std::filesystem::path program = folder / "velmo-zel4-sidecar.exe";
  ScopedEnv key{"VELMO_ZEL4_BRIDGE_API_KEY", std::nullopt};
  ScopedEnv otherKey{"BRIDGE_API_KEY", std::nullopt};
  ScopedEnv db{"SIDECAR_DB", std::nullopt};
  ScopedEnv dll{"VELMOEXT_DLL_PATH", std::nullopt};
  // Declared last: gives the log file back before the folders are removed.
  testing::LogCapture restore;

  void SetUp() override { std::filesystem::create_directories(folder); }

  void writeDotEnv(const std::string& text) { std::ofstream(folder / ".env", std::ios::binary) << text; }
};

TEST_F(ProgramFolderTest, FolderNamesSurviveTheWayToAPathAndBack) {
  const std::filesystem::path parent = root / "names";
  std::filesystem::create_directory(parent);
  for (const char* name : kFolderNames) {
    SCOPED_TRACE(name);
    std::filesystem::path path = parent / platform::pathFromUtf8(name);
    EXPECT_EQ(platform::pathToUtf8(path.filename()), name);
    ASSERT_TRUE(std::filesystem::create_directory(path));
    std::vector<std::string> names = namesIn(parent);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  }
}

TEST_F(ProgramFolderTest, KeyAndPairingFileComeFromTheDotEnvBesideTheProgram) {
  writeDotEnv("VELMO_ZEL4_BRIDGE_API_KEY=anahtar-ğ\r\nSIDECAR_DB=Veri Şube/sidecar.db\r\n");

  ASSERT_TRUE(loadDotEnv(program.parent_path() / ".env").ok());
  Config config = readConfig(program);

  EXPECT_EQ(config.apiKey, "anahtar-ğ");
  EXPECT_EQ(config.dbPath, folder / platform::pathFromUtf8("Veri Şube/sidecar.db"));
  std::filesystem::create_directories(config.dbPath.parent_path());
  { auto store = testing::openStore(config.dbPath); }
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / platform::pathFromUtf8("Veri Şube") / "sidecar.db"));
}

TEST_F(ProgramFolderTest, PairingFileByDefaultAndByAbsolutePathKeepsItsFolderName) {
  EXPECT_EQ(pairingFilePath(program), folder / "data" / "sidecar.db");

  const std::filesystem::path elsewhere = root.path() / platform::pathFromUtf8("Yedek İşlem") / "kasa.db";
  ScopedEnv absolute{"SIDECAR_DB", platform::pathToUtf8(elsewhere)};
  EXPECT_EQ(pairingFilePath(program), elsewhere);
}

TEST_F(ProgramFolderTest, LogFileLandsInTheProgramFolderAndNamesIt) {
  std::filesystem::path opened = openLogFile(folder);
  logf("[STARTUP] merhaba");

  EXPECT_EQ(opened, folder / kLogFileName);
  EXPECT_EQ(logFilePath(), platform::pathToUtf8(folder / kLogFileName));
  std::string text = readFile(folder / kLogFileName);
  EXPECT_NE(text.find("log: " + platform::pathToUtf8(folder / kLogFileName) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[STARTUP] merhaba"), std::string::npos);
}

TEST_F(ProgramFolderTest, ProgramFileIsTheOneTheSystemReportsNotArgumentZero) {
  EXPECT_EQ(programFile({"C:\\Users\\Ay?e\\Masa?st?\\velmo-zel4-sidecar.exe"}), platform::executablePath());
  EXPECT_FALSE(programFile({}).empty());
}

// What setup leaves for the tray: the port only, never over a port already
// set, and no other setting from that file.
TEST_F(ProgramFolderTest, TheTrayTakesOnlyThePortFromTheFileSetupLeavesForIt) {
  ScopedEnv port("SIDECAR_PORT", std::nullopt);
  ScopedEnv other("VELMOEXT_DLL_PATH", std::nullopt);
  std::ofstream(root / "tray.env", std::ios::binary) << "# written by setup\r\nVELMOEXT_DLL_PATH=C:\\x.dll\r\n"
                                                         "SIDECAR_PORT=9311\r\n";

  loadTrayPort(root.path());
  EXPECT_EQ(env("SIDECAR_PORT", ""), "9311");
  EXPECT_EQ(env("VELMOEXT_DLL_PATH", ""), "");
  EXPECT_EQ(readConfig(program).port, 9311) << "the port the tray is handed";

  platform::setEnv("SIDECAR_PORT", "9400");
  loadTrayPort(root.path());
  EXPECT_EQ(env("SIDECAR_PORT", ""), "9400");
}

}  // namespace
}  // namespace velmo
