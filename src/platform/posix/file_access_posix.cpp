/*
 * Answers access questions from a file's owner and mode bits, translated into the entries that
 * otherWriters judges. Owners and the running account are both written as decimal user ids, so the
 * two can be compared as text. One object without state serves all callers.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_access.h"
#include "platform/utf8_path.h"

namespace velmo::platform {
namespace {

class PosixFileAccess final : public FileAccess {
 public:
  Status lockFolderToAdministrators(const std::filesystem::path& folder) override {
    return Status::Unavailable(pathToUtf8(folder) + ": locking a program folder to administrators needs Windows");
  }

  Status restrictFileToAdministrators(const std::filesystem::path& file) override {
    if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0) {
      return Status::IOError(pathToUtf8(file) + ": " + std::strerror(errno));
    }
    return Status::OK();
  }

  Result<std::vector<AccessEntry>> entries(const std::filesystem::path& path) override {
    struct stat info {};
    // stat follows symbolic links, so the entries describe the target.
    if (::stat(path.c_str(), &info) != 0) return Status::IOError(pathToUtf8(path) + ": " + std::strerror(errno));
    // The owner may change the mode, so it counts as one who may write.
    std::vector<AccessEntry> found{{info.st_uid == 0 ? kAdministratorsSid : std::to_string(info.st_uid), true,
                                    kChangeRights}};
    if ((info.st_mode & S_IWOTH) != 0) found.push_back({kEveryoneSid, true, kChangeRights});
    // Mode 0664 with owner 1000 and group 100 gives "1000" and "group 100"; the group entry never
    // equals a user id, so it counts as another writer.
    if ((info.st_mode & S_IWGRP) != 0) found.push_back({"group " + std::to_string(info.st_gid), true, kChangeRights});
    return found;
  }

  // The effective id, since that is the one file access is decided by.
  std::string currentAccount() override { return std::to_string(::geteuid()); }
};

}  // namespace

FileAccess& localFileAccess() {
  static PosixFileAccess access;
  return access;
}

}  // namespace velmo::platform
