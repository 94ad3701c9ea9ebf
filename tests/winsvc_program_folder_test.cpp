// The program folder of a LocalSystem service: writable only by
// Administrators and SYSTEM, or no service. Windows keeps access lists; wine
// accepts the change and keeps none of it (it answers with entries made from
// the Unix permissions), so the rule is tested here through the seam.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "platform/utf8_path.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/scripted_file_access.h"
#include "support/temp_dir.h"
#include "winsvc/program_folder_contents.h"
#include "winsvc/program_folder_lock.h"

namespace velmo::program_folder_test {
namespace {

namespace fs = std::filesystem;
using platform::AccessEntry;

using testing::kAuthenticatedUsersSid;
using testing::kFullControl;
using testing::kModify;
using testing::kReadAndRun;
using testing::ScriptedFileAccess;
constexpr std::uint32_t kAddSubfolders = 0x4;
// A bit of its own, outside the specific file rights: a test for those alone would pass over an
// entry that grants everything.
constexpr std::uint32_t kGenericAll = 0x10000000;
constexpr const char* kUsers = testing::kUsersSid;
constexpr const char* kAuthenticatedUsers = kAuthenticatedUsersSid;
constexpr const char* kEveryone = platform::kEveryoneSid;
constexpr const char* kInstaller = testing::kInstallerSid;
const std::vector<AccessEntry>& kLocked = testing::kLockedEntries;

// writers is compared in order, and the order is that of the entries.
struct WritersCase {
  std::string label;
  std::vector<AccessEntry> entries;
  std::vector<std::string> writers;
};

class OtherWriters : public ::testing::TestWithParam<WritersCase> {};

TEST_P(OtherWriters, OnlyAdministratorsSystemAndTheInstallerMayChange) {
  // The installer's account is passed in because it differs from one machine to the next;
  // Administrators and SYSTEM need no argument.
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

class ProgramFolderLock : public ::testing::Test {
 protected:
  // The members are built before this body runs, so dir exists although it is declared below. The
  // two files and the data folder make, with the program folder itself, the four paths that the
  // first test counts; their content is of no account.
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
  // The lock is asked for once, on the top folder, and then the result is read back path by path:
  // the folder, the program, data and sidecar.db make four.
  EXPECT_EQ(access.locked, std::vector<fs::path>{dir.path()});
  EXPECT_EQ(access.asked.size(), 4u) << "the folder, the program, data and the pairing file";
  EXPECT_TRUE(log.contains("[SETUP] program folder " + platform::pathToUtf8(dir.path()) +
                           ": inherited access removed; only Administrators and SYSTEM may change it"));
}

TEST_F(ProgramFolderLock, AFolderThatCannotBeLockedStopsTheInstallation) {
  // The lock reports its failure through this scripted result; after it nothing may be read back
  // and no line may claim success.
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
  // Only this file, one folder down, answers with another writer, while the lock call itself
  // succeeds: the failure can come only from reading back what lies below.
  access.byPath[dir / "data" / "sidecar.db"] = {{kAuthenticatedUsers, true, kModify}};

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("still lets S-1-5-11 change " + platform::pathToUtf8(dir / "data" / "sidecar.db")),
            std::string::npos)
      << locked.message();
}

TEST_F(ProgramFolderLock, AnAccessListThatCannotBeReadStopsTheInstallation) {
  // A list that cannot be read counts as not locked, so an unknown state is a failure and not a
  // pass.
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
  // Guards the iterators below: begin() + 3 would lie past the end of a shorter list, which is
  // undefined.
  ASSERT_GE(access.calls.size(), 3u);
  // A restriction set before the lock would be undone by it, so the lock has to be the first call.
  EXPECT_EQ(std::vector<std::string>(access.calls.begin(), access.calls.begin() + 3),
            (std::vector<std::string>{"lock " + dir.path().filename().string(), "restrict .env", "restrict .env.previous"}));
  // Looks through all the calls, since a restriction after the third would shut the tray out just
  // the same.
  EXPECT_EQ(std::count(access.calls.begin(), access.calls.end(), "restrict tray.env"), 0)
      << "the tray's port file stays readable for the tray";
}

TEST_F(ProgramFolderLock, AKeyFileThatCannotBeRestrictedStopsTheInstallation) {
  std::ofstream(dir / ".env") << "VELMO_ZEL4_BRIDGE_API_KEY=k";
  // The lock itself succeeds here, but users could still read the key, so the whole step fails and
  // the success line must stay out of the log.
  access.restrictResult = Status::IOError("Access is denied.");

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("could not be made readable only by administrators (Access is denied.)"),
            std::string::npos)
      << locked.message();
  EXPECT_FALSE(log.contains("[SETUP] program folder"));
}

// A folder is locked only when it holds the program alone: the lock would
// take a Downloads folder's or a desktop's other files from their owner.
struct ContentsCase {
  std::string label;
  std::vector<std::string> files;  // below the folder; a name ending in "/" is a folder
  std::string foreign;             // the entry named as not the sidecar's; empty: none
};

class ProgramFolderContents : public ::testing::TestWithParam<ContentsCase> {};

TEST_P(ProgramFolderContents, OnlyThePackageTheMakersLibrariesAndWhatTheProgramWritesBelong) {
  testing::TempDir dir;
  for (const std::string& name : GetParam().files) {
    if (name.back() == '/') {
      fs::create_directories(dir / name);
    } else {
      // An ofstream does not create folders; without this, drivers/x86/usb.dll would silently not
      // exist and the case would prove nothing.
      fs::create_directories((dir / name).parent_path());
      std::ofstream(dir / name) << "x";
    }
  }

  // The second argument is where the pairing file belongs, and it is passed whether or not the
  // case creates that file.
  std::optional<fs::path> foreign = firstForeignEntry(dir.path(), dir / "data" / "sidecar.db");

  if (GetParam().foreign.empty()) {
    EXPECT_FALSE(foreign.has_value()) << platform::pathToUtf8(*foreign);
  } else {
    ASSERT_TRUE(foreign.has_value());
    // Paths compare part by part, so the cases can be written with / on Windows as well.
    EXPECT_EQ(fs::relative(*foreign, dir.path()), fs::path(GetParam().foreign));
  }
}

const std::vector<std::string> kUnpackedZip = {
    "velmo-zel4-sidecar.exe", "setup.bat", "uninstall.bat", "README.txt", ".env.example",
    "licenses/cpp-httplib.txt", "licenses/sqlite.txt"};

std::vector<std::string> withUnpackedZip(std::vector<std::string> more) {
  more.insert(more.begin(), kUnpackedZip.begin(), kUnpackedZip.end());
  return more;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFolderContents,
    ::testing::Values(
        ContentsCase{"the unpacked zip", kUnpackedZip, ""},
        ContentsCase{"a shop's folder after a year",
                     withUnpackedZip({".env", "tray.env", "velmo-zel4-sidecar.log", "velmo-zel4-sidecar.log.1",
                                      "data/sidecar.db", "data/sidecar.db-journal", "velmoext.dll",
                                      "drivers/Yazici.DLL", "drivers/x86/usb.dll"}),
                     ""},
        ContentsCase{"an installer's files under way",
                     withUnpackedZip({".env.new", ".env.previous", "velmo-zel4-sidecar.exe.previous",
                                      "tray.env.new"}),
                     ""},
        ContentsCase{"download marks as wine lists them",
                     {"velmo-zel4-sidecar.exe", "velmo-zel4-sidecar.exe:Zone.Identifier",
                      "drivers/Yazici.DLL:Zone.Identifier", "README.txt:Zone.Identifier"},
                     ""},
        ContentsCase{"names in another letter case", {"VELMO-ZEL4-SIDECAR.EXE", "Readme.TXT", "VelmoExt.DLL"}, ""},
        ContentsCase{"the Downloads folder", withUnpackedZip({"holiday.jpg"}), "holiday.jpg"},
        ContentsCase{"another program beside it", {"velmo-zel4-sidecar.exe", "netsh.exe"}, "netsh.exe"},
        ContentsCase{"a note in the maker's folder", {"velmo-zel4-sidecar.exe", "drivers/readme.txt"},
                     "drivers/readme.txt"},
        ContentsCase{"an empty folder takes no one's files", {"velmo-zel4-sidecar.exe", "Yeni klasör/"}, ""},
        ContentsCase{"a user's folder", {"velmo-zel4-sidecar.exe", "Belgeler/2026/kasa.xlsx"},
                     "Belgeler/2026/kasa.xlsx"},
        ContentsCase{"a document among the licences", {"velmo-zel4-sidecar.exe", "licenses/sales.xlsx"},
                     "licenses/sales.xlsx"}),
    testing::LabelAsName());

TEST_F(ProgramFolderLock, AFolderHoldingMoreThanTheProgramIsRefusedBeforeAnythingChanges) {
  std::ofstream(dir / ".env") << "VELMO_ZEL4_BRIDGE_API_KEY=k";
  // The one entry that is not the sidecar's; .env beside it and the fixture's files belong, so the
  // message must name this one.
  std::ofstream(dir / "Bordro 2026.xlsx") << "x";

  Status locked = lockProgramFolder(access, dir.path());

  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.message().find("the program folder " + platform::pathToUtf8(dir.path()) + " also holds " +
                                  platform::pathToUtf8(dir / "Bordro 2026.xlsx") + ", which is not the sidecar's"),
            std::string::npos)
      << locked.message();
  EXPECT_NE(locked.message().find("move the program into a folder of its own (for example C:\\Program "
                                  "Files\\Velmo ZEL4 Sidecar)"),
            std::string::npos)
      << locked.message();
  // The contents are checked before the lock: refusing afterwards would come too late, with the
  // folder's access already changed. front() is reached only if the list is not empty.
  EXPECT_TRUE(access.calls.empty()) << access.calls.front();
  EXPECT_TRUE(access.asked.empty());
}

}  // namespace
}  // namespace velmo::program_folder_test
