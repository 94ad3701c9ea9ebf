// The program folder of a LocalSystem service: writable only by
// Administrators and SYSTEM, or no service. Windows keeps access lists; wine
// accepts the change and keeps none of it (it answers with entries made from
// the Unix permissions), so the rule is tested here through the seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/utf8_path.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "winsvc/program_folder_lock.h"

namespace velmo::program_folder_test {
namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;

constexpr std::uint32_t kFullControl = 0x1f01ff;
constexpr std::uint32_t kModify = 0x1301bf;
constexpr std::uint32_t kReadAndRun = 0x1200a9;
constexpr std::uint32_t kAddSubfolders = 0x4;
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kEveryone = "S-1-1-0";
constexpr const char* kInstaller = "S-1-5-21-1-2-3-1001";  // the administrator running setup

const std::vector<AccessEntry> kLocked = {
    {platform::kLocalSystemSid, true, kFullControl},
    {platform::kAdministratorsSid, true, kFullControl},
    {"S-1-5-32-545", true, kReadAndRun},
};

struct WritersCase {
  std::string label;
  std::vector<AccessEntry> entries;
  std::vector<std::string> writers;
};

class OtherWriters : public ::testing::TestWithParam<WritersCase> {};

TEST_P(OtherWriters, OnlyAdministratorsSystemAndTheInstallerMayChange) {
  EXPECT_EQ(otherWriters(GetParam().entries, kInstaller), GetParam().writers);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherWriters,
    ::testing::Values(
        WritersCase{"locked folder", kLocked, {}},
        // What a folder made in C:\ inherits.
        WritersCase{"a folder below C",
                    {{platform::kAdministratorsSid, true, kFullControl},
                     {platform::kLocalSystemSid, true, kFullControl},
                     {kUsers, true, kReadAndRun},
                     {kUsers, true, kAddSubfolders},
                     {kAuthenticatedUsers, true, kModify}},
                    {kUsers, kAuthenticatedUsers}},
        // An owner may always change the access list (the seam lists it so).
        WritersCase{"a file a cashier copied in and owns",
                    {{"S-1-5-21-1-2-3-1005", true, 0x00040000}, {platform::kAdministratorsSid, true, kFullControl}},
                    {"S-1-5-21-1-2-3-1005"}},
        WritersCase{"generic rights count", {{kEveryone, true, kGenericAll}}, {kEveryone}},
        WritersCase{"a denying entry grants nothing", {{kEveryone, false, kFullControl}}, {}},
        WritersCase{"the installer's own account is an administrator's",
                    {{kInstaller, true, kFullControl}, {kUsers, true, kReadAndRun}}, {}},
        // Wine's answer: SYSTEM, the wine user (the installer) and Everyone read.
        WritersCase{"what wine answers",
                    {{platform::kLocalSystemSid, true, kFullControl},
                     {kInstaller, true, kFullControl},
                     {kEveryone, true, kReadAndRun}},
                    {}}),
    testing::LabelAsName());

// Access lists as a script: the folder lock may be refused, and each path
// answers the entries set for it (the locked ones by default).
class ScriptedFileAccess final : public platform::FileAccess {
 public:
  Status lockFolderToAdministrators(const fs::path& folder) override {
    locked.push_back(folder);
    calls.push_back("lock " + folder.filename().string());
    return lockResult;
  }
  Status restrictFileToAdministrators(const fs::path& file) override {
    calls.push_back("restrict " + file.filename().string());
    return restrictResult;
  }
  Result<std::vector<AccessEntry>> entries(const fs::path& path) override {
    asked.push_back(path);
    calls.push_back("check " + path.filename().string());
    if (unreadable == path) return Status::IOError("Access is denied.");
    auto found = byPath.find(path);
    return found == byPath.end() ? kLocked : found->second;
  }
  std::string currentAccount() override { return kInstaller; }

  Status lockResult = Status::OK();
  Status restrictResult = Status::OK();
  std::vector<std::string> calls;  // every call in order, by file name
  std::map<fs::path, std::vector<AccessEntry>> byPath;
  fs::path unreadable;
  std::vector<fs::path> locked;
  std::vector<fs::path> asked;
};

class ProgramFolderLock : public ::testing::Test {
 protected:
  ProgramFolderLock() {
    fs::create_directories(dir / "data");
    std::ofstream(dir / "velmo-zel4-sidecar.exe") << "x";
    std::ofstream(dir / "data" / "sidecar.db") << "x";
  }
  testing::TempDir dir;
  ScriptedFileAccess access;
  testing::LogCapture log;
};

TEST_F(ProgramFolderLock, ALockedFolderIsReadBackWholeAndLogged) {
  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_TRUE(locked.ok()) << locked.message();
  EXPECT_EQ(access.locked, std::vector<fs::path>{dir.path()});
  EXPECT_EQ(access.asked.size(), 4u) << "the folder, the program, data and the pairing file";
  EXPECT_TRUE(log.contains("[SETUP] program folder " + platform::pathToUtf8(dir.path()) +
                           ": inherited access removed; only Administrators and SYSTEM may change it"));
}

TEST_F(ProgramFolderLock, AFolderThatCannotBeLockedStopsTheInstallation) {
  access.lockResult = Status::IOError("This operation is not supported on FAT32");

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("cannot be made writable only by administrators (This operation is not supported "
                                  "on FAT32)"),
            std::string::npos)
      << locked.message();
  EXPECT_NE(locked.message().find("on an NTFS drive"), std::string::npos) << locked.message();
  EXPECT_TRUE(access.asked.empty());
  EXPECT_FALSE(log.contains("[SETUP] program folder"));
}

TEST_F(ProgramFolderLock, AFileBelowThatOthersCanStillChangeStopsTheInstallation) {
  access.byPath[dir / "data" / "sidecar.db"] = {{kAuthenticatedUsers, true, kModify}};

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("still lets S-1-5-11 change " + platform::pathToUtf8(dir / "data" / "sidecar.db")),
            std::string::npos)
      << locked.message();
}

TEST_F(ProgramFolderLock, AnAccessListThatCannotBeReadStopsTheInstallation) {
  access.unreadable = dir / "velmo-zel4-sidecar.exe";

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("cannot be checked (Access is denied.)"), std::string::npos) << locked.message();
}

// The lock resets every file below to the folder's access, users' read
// included: the files that may hold the key are the administrators' alone
// again before anything else looks at or runs from the folder.
TEST_F(ProgramFolderLock, TheKeyFilesAreRestrictedAgainRightAfterTheLock) {
  std::ofstream(dir / ".env") << "VELMO_ZEL4_BRIDGE_API_KEY=k";
  std::ofstream(dir / ".env.previous") << "VELMO_ZEL4_BRIDGE_API_KEY=old";
  std::ofstream(dir / "tray.env") << "SIDECAR_PORT=9092";

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_TRUE(locked.ok()) << locked.message();
  ASSERT_GE(access.calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(access.calls.begin(), access.calls.begin() + 3),
            (std::vector<std::string>{"lock " + dir.path().filename().string(), "restrict .env", "restrict .env.previous"}));
  EXPECT_EQ(std::count(access.calls.begin(), access.calls.end(), "restrict tray.env"), 0)
      << "the tray's port file stays readable for the tray";
}

TEST_F(ProgramFolderLock, AKeyFileThatCannotBeRestrictedStopsTheInstallation) {
  std::ofstream(dir / ".env") << "VELMO_ZEL4_BRIDGE_API_KEY=k";
  access.restrictResult = Status::IOError("Access is denied.");

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("could not be made readable only by administrators (Access is denied.)"),
            std::string::npos)
      << locked.message();
  EXPECT_FALSE(log.contains("[SETUP] program folder"));
}

}  // namespace
}  // namespace velmo::program_folder_test
