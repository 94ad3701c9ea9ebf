/*
 * Checks which file names count as programs, libraries or scripts, and how the walk over a folder
 * treats them. The walk runs on real files in a temporary folder, but the action for each file is
 * a callback of the test, which notes the path and returns a status of its choosing. The tests
 * then compare the noted paths and the number of failures the walk returns.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/temp_dir.h"
#include "winsvc/setup.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace velmo {
namespace {

namespace fs = std::filesystem;

struct MarkCase {
  const char* name;
  bool cleared;
};

// Only the last extension decides, in upper or lower case: "archive.dll.txt" is a text file, and
// "dll" without a dot has no extension at all.
TEST(DownloadMark, ProgramsLibrariesAndScriptsWhateverTheCase) {
  const MarkCase cases[] = {
      {"velmo-zel4-sidecar.exe", true}, {"a.EXE", true},     {"velmoext.dll", true},
      {"Driver.DLL", true},             {"b.bat", true},     {"c.Cmd", true},
      {"d.ps1", true},                  {"notes.txt", false}, {"noext", false},
      {"archive.dll.txt", false},       {"dll", false},       {"setup.bat.bak", false},
  };
  for (const MarkCase& c : cases) EXPECT_EQ(clearsDownloadMark(c.name), c.cleared) << c.name;
}

class UnblockFolder : public ::testing::Test {
 protected:
  void file(const std::string& relative) {
    // The parents are made first, because opening a stream does not create folders. The stream is
    // a temporary, so the file is written and closed before the walk begins.
    fs::create_directories((dir / relative).parent_path());
    std::ofstream(dir / relative) << "x";
  }
  // The callback always succeeds, so a count left in failures comes from the walk itself. Paths
  // are kept relative and in a set, as directory order is unspecified.
  std::set<fs::path> walk() {
    std::set<fs::path> passed;
    failures = unblockFolder(dir.path(), [&](const fs::path& f) {
      passed.insert(fs::relative(f, dir.path()));
      return Status::OK();
    });
    return passed;
  }
  testing::TempDir dir;
  int failures = 0;
};

TEST_F(UnblockFolder, PassesEveryMarkedKindBelowTheFolderAndNothingElse) {
  for (const char* name : {"sub/Driver.DLL", "a.EXE", "b.bat", "c.Cmd", "deep/er/d.ps1", "notes.txt", "noext",
                           "archive.dll.txt", "x.dll/inside.txt", "x.dll/inside.exe"}) {
    file(name);
  }

  // A folder named like a library is not passed itself but is still entered: x.dll/inside.exe is
  // expected, x.dll is not.
  const std::set<fs::path> want = {"sub/Driver.DLL", "a.EXE", "b.bat", "c.Cmd", "deep/er/d.ps1", "x.dll/inside.exe"};
  EXPECT_EQ(walk(), want);
}

TEST_F(UnblockFolder, AnUnreadableFolderDoesNotStopTheWalk) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder is made unreadable here with POSIX permissions";
#else
  // Permissions do not hold root back, so the locked folder would be read after all.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  for (const char* name : {"a/first.exe", "locked/hidden.exe", "m/middle.dll", "z/last.bat"}) file(name);
  fs::permissions(dir / "locked", fs::perms::none);

  std::set<fs::path> passed = walk();
  // Access is given back at once, since hidden.exe could not be deleted from a folder without
  // permissions.
  fs::permissions(dir / "locked", fs::perms::owner_all);

  const std::set<fs::path> want = {"a/first.exe", "m/middle.dll", "z/last.bat"};
  EXPECT_EQ(passed, want);
  EXPECT_EQ(failures, 1) << "the locked folder";
#endif
}

// A mark that cannot be removed (the file is in use, access is denied) is
// counted and the next file still gets its turn; a file without a mark is
// no failure.
TEST_F(UnblockFolder, EveryFailureIsCountedAndTheWalkGoesOn) {
  for (const char* name : {"a.exe", "b.dll", "c.bat", "d/e.cmd", "f.ps1"}) file(name);
  std::set<fs::path> passed;
  const int counted = unblockFolder(dir.path(), [&](const fs::path& f) {
    const fs::path name = fs::relative(f, dir.path());
    passed.insert(name);
    // Two of the five files fail here, at the top and in a subfolder, while NotFound for b.dll is
    // not counted, hence 2 below.
    if (name == "a.exe" || name == fs::path("d") / "e.cmd") return Status::IOError("Access is denied.");
    if (name == "b.dll") return Status::NotFound("no mark");
    return Status::OK();
  });

  EXPECT_EQ(passed.size(), 5u);
  EXPECT_EQ(counted, 2);
}

// A missing folder gives no failure, unlike one that exists but cannot be read, which counts as
// one.
TEST_F(UnblockFolder, AFolderThatIsNotThereIsPassedOver) {
  std::set<fs::path> passed;
  const int counted = unblockFolder(dir / "missing", [&](const fs::path& f) {
    passed.insert(f);
    return Status::OK();
  });
  EXPECT_TRUE(passed.empty());
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace velmo
