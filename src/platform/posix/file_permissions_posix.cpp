/*
 * Creates folders and files with permission bits given at creation, so they never exist with wider
 * ones. The process's umask may still remove bits, and what exists already keeps its own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_permissions.h"
#include "platform/utf8_path.h"

namespace velmo::platform {
namespace {

Status lastError(const std::filesystem::path& path) { return Status::IOError(pathToUtf8(path) + ": " + std::strerror(errno)); }

}  // namespace

Status createDirectories(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return Status::OK();
  std::filesystem::path partial;
  for (const auto& part : dir) {
    // "a/b/c" is made as a, a/b, then a/b/c.
    partial /= part;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return lastError(partial);
  }
  // EEXIST is also what mkdir reports for a plain file, so the result is checked to be a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return lastError(dir);
  if (!S_ISDIR(st.st_mode)) return Status::IOError(pathToUtf8(dir) + ": not a directory");
  return Status::OK();
}

Status createFile(const std::filesystem::path& file, unsigned mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return lastError(file);
  ::close(fd);
  return Status::OK();
}

Result<std::FILE*> openForAppend(const std::filesystem::path& file, unsigned mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return lastError(file);
  // fdopen takes over the descriptor; the caller's fclose closes both.
  std::FILE* stream = ::fdopen(fd, "a");
  if (stream == nullptr) {
    // Built before close, which may change errno.
    Status failed = lastError(file);
    ::close(fd);
    return failed;
  }
  return stream;
}

}  // namespace velmo::platform
