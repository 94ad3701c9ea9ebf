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
    return Status::Unavailable(pathToUtf8(path) + ": access lists need Windows");
  }

  std::string currentAccount() override { return std::to_string(::geteuid()); }
};

}  // namespace

FileAccess& localFileAccess() {
  static PosixFileAccess access;
  return access;
}

}  // namespace velmo::platform
