#include "winsvc/program_folder_lock.h"

#include <algorithm>
#include <system_error>

#include "logging/logger.h"
#include "platform/utf8_path.h"
#include "winsvc/key_file.h"

namespace velmo {
namespace {

constexpr const char* kWhatToDo =
    "a service that runs as LocalSystem is installed only from a folder other users cannot change: put the program "
    "in a folder of its own on an NTFS drive (for example C:\\Program Files\\Velmo ZEL4 Sidecar) and run setup "
    "there as administrator";

bool mayChange(const std::string& trustee, const std::string& runningAccount) {
  return trustee == platform::kLocalSystemSid || trustee == platform::kAdministratorsSid ||
         (!runningAccount.empty() && trustee == runningAccount);
}

Status refused(const std::filesystem::path& folder, const std::string& why) {
  return Status::Unavailable("the program folder " + platform::pathToUtf8(folder) + " " + why + "; " + kWhatToDo);
}

// The folder itself, then everything below it.
std::vector<std::filesystem::path> folderTree(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths{folder};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.push_back(it->path());
  }
  return paths;
}

// The lock hands every file the folder's read for users, the key's files too.
Status restrictKeyFiles(platform::FileAccess& access, const std::filesystem::path& folder) {
  for (const char* name : kKeyFileNames) {
    std::error_code ec;
    if (!std::filesystem::exists(folder / name, ec)) continue;
    if (Status restricted = access.restrictFileToAdministrators(folder / name); !restricted.ok()) {
      return refused(folder, "was locked, but its key file " + platform::pathToUtf8(folder / name) +
                                 " could not be made readable only by administrators (" + restricted.message() + ")");
    }
  }
  return Status::OK();
}

}  // namespace

std::vector<std::string> otherWriters(const std::vector<platform::AccessEntry>& entries,
                                      const std::string& runningAccount) {
  std::vector<std::string> writers;
  for (const platform::AccessEntry& entry : entries) {
    if (!entry.allows || (entry.rights & platform::kChangeRights) == 0) continue;
    if (mayChange(entry.trustee, runningAccount)) continue;
    if (std::find(writers.begin(), writers.end(), entry.trustee) == writers.end()) writers.push_back(entry.trustee);
  }
  return writers;
}

Status lockProgramFolder(platform::FileAccess& access, const std::filesystem::path& folder) {
  if (Status locked = access.lockFolderToAdministrators(folder); !locked.ok()) {
    return refused(folder, "cannot be made writable only by administrators (" + locked.message() + ")");
  }
  if (Status restricted = restrictKeyFiles(access, folder); !restricted.ok()) return restricted;
  const std::string runningAccount = access.currentAccount();
  for (const std::filesystem::path& path : folderTree(folder)) {
    Result<std::vector<platform::AccessEntry>> entries = access.entries(path);
    if (!entries.ok()) return refused(folder, "cannot be checked (" + entries.status().message() + ")");
    std::vector<std::string> writers = otherWriters(*entries, runningAccount);
    if (!writers.empty()) {
      return refused(folder, "still lets " + writers.front() + " change " + platform::pathToUtf8(path));
    }
  }
  logf("[SETUP] program folder %s: inherited access removed; only Administrators and SYSTEM may change it and "
       "what is in it, users may read and run",
       platform::pathToUtf8(folder).c_str());
  return Status::OK();
}

}  // namespace velmo
