#pragma once

// Access lists as a script, for the rules that read them: Windows keeps
// access lists, wine answers with entries made from the Unix permissions, so
// the rules are tested through the seam. A folder lock may be refused, and
// each path answers the entries set for it (locked ones by default).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/file_access.h"

namespace velmo::testing {

inline constexpr std::uint32_t kFullControl = 0x1f01ff;
inline constexpr std::uint32_t kModify = 0x1301bf;
inline constexpr std::uint32_t kReadAndRun = 0x1200a9;
inline constexpr const char* kUsersSid = "S-1-5-32-545";
inline constexpr const char* kAuthenticatedUsersSid = "S-1-5-11";
inline constexpr const char* kInstallerSid = "S-1-5-21-1-2-3-1001";  // the administrator running setup

inline const std::vector<platform::AccessEntry> kLockedEntries = {
    {platform::kLocalSystemSid, true, kFullControl},
    {platform::kAdministratorsSid, true, kFullControl},
    {kUsersSid, true, kReadAndRun},
};

class ScriptedFileAccess final : public platform::FileAccess {
 public:
  Status lockFolderToAdministrators(const std::filesystem::path& folder) override {
    locked.push_back(folder);
    calls.push_back("lock " + folder.filename().string());
    return lockResult;
  }
  Status restrictFileToAdministrators(const std::filesystem::path& file) override {
    calls.push_back("restrict " + file.filename().string());
    return restrictResult;
  }
  Result<std::vector<platform::AccessEntry>> entries(const std::filesystem::path& path) override {
    asked.push_back(path);
    calls.push_back("check " + path.filename().string());
    if (unreadable == path) return Status::IOError("Access is denied.");
    auto found = byPath.find(path);
    return found == byPath.end() ? kLockedEntries : found->second;
  }
  std::string currentAccount() override { return kInstallerSid; }

  Status lockResult = Status::OK();
  Status restrictResult = Status::OK();
  std::vector<std::string> calls;  // every call in order, by file name
  std::map<std::filesystem::path, std::vector<platform::AccessEntry>> byPath;
  std::filesystem::path unreadable;
  std::vector<std::filesystem::path> locked;
  std::vector<std::filesystem::path> asked;
};

}  // namespace velmo::testing
