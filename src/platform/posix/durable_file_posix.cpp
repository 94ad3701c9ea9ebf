#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/durable_file.h"
#include "platform/utf8_path.h"

namespace velmo::platform {
namespace {

Status failure(const std::filesystem::path& path) {
  return Status::IOError(pathToUtf8(path) + ": " + std::strerror(errno));
}

Status writeFlushed(const std::filesystem::path& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure(file);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    done += static_cast<size_t>(n);
  }
  Status status = done == text.size() && ::fsync(fd) == 0 ? Status::OK() : failure(file);
  ::close(fd);
  return status;
}

// The rename itself reaches the disk with the folder's entry.
void syncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// The file is the owner's alone whatever the access asked: the permission
// bits are set as it is created.
Status replaceFileDurably(const std::filesystem::path& file, const std::string& text, NewFileAccess /*access*/) {
  std::filesystem::path staged = file;
  staged += ".new";
  Status status = writeFlushed(staged, text);
  if (status.ok() && std::rename(staged.c_str(), file.c_str()) != 0) status = failure(file);
  if (!status.ok()) {
    ::unlink(staged.c_str());
    return status;
  }
  syncFolder(file.parent_path());
  return Status::OK();
}

}  // namespace velmo::platform
