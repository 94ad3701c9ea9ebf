#include "logging/log_file.h"

#include <system_error>
#include <utility>

#include "platform/file_permissions.h"

namespace velmo {
namespace {

constexpr unsigned kLogFileMode = 0644;
constexpr std::uintmax_t kMebibyte = 1024 * 1024;

// The file before the current one, kept beside it.
std::filesystem::path olderCopy(const std::filesystem::path& path) {
  std::filesystem::path older = path;
  older += ".1";
  return older;
}

// Moves the file aside as the older copy, replacing the one before. A file
// that cannot be moved stays and is appended to: on Windows a reader that
// holds the older copy open without delete sharing makes every move fail,
// and deleting the live file instead would lose the lines it holds, the
// latest ones.
std::error_code setAside(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::rename(path, olderCopy(path), ec);
  return ec;
}

void setAsideIfPast(const std::filesystem::path& path, std::uintmax_t cap) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > cap) setAside(path);
}

std::uintmax_t sizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

}  // namespace

Result<std::shared_ptr<LogFileOutput>> LogFileOutput::open(const std::filesystem::path& path, std::uintmax_t cap) {
  setAsideIfPast(path, cap);
  Result<std::FILE*> opened = platform::openForAppend(path, kLogFileMode);
  if (!opened.ok()) return opened.status();
  return std::make_shared<LogFileOutput>(path, *opened, sizeOf(path), cap);
}

LogFileOutput::LogFileOutput(std::filesystem::path path, std::FILE* file, std::uintmax_t size, std::uintmax_t cap)
    : path_(std::move(path)), file_(file), size_(size), cap_(cap) {}

LogFileOutput::~LogFileOutput() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string LogFileOutput::capText(std::uintmax_t cap) {
  if (cap % kMebibyte == 0) return std::to_string(cap / kMebibyte) + " MiB";
  return std::to_string(cap) + " bytes";
}

// The start-up rule, applied before each line: the line that takes the file
// past the cap is its last.
bool LogFileOutput::write(std::string_view line) {
  if (file_ != nullptr && size_ > cap_) startAgain();
  if (file_ == nullptr) reopen();
  if (file_ == nullptr) return true;  // the live feed still gets the line
  return put(line);
}

bool LogFileOutput::put(std::string_view line) {
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) return false;
  size_ += line.size();
  return std::fflush(file_) == 0;
}

// Runs under the logger's lock, so no other line can come between. The file
// is closed first: Windows moves no file this program holds open. When it
// cannot be moved it is appended to, and the next try comes after another
// cap's worth of lines, not at every line.
void LogFileOutput::startAgain() {
  std::fclose(file_);
  file_ = nullptr;
  const std::error_code ec = setAside(path_);
  if (!reopen()) return;
  size_ = 0;
  const std::string note = ec ? "could not be started again: " + ec.message()
                              : "started again; the lines before are in " + olderCopy(path_).filename().string();
  put(logPrefix() + "[LOG] log file passed " + capText(cap_) + "; " + note + "\n");
}

// A file that could not be opened again is tried again at the next line.
bool LogFileOutput::reopen() {
  Result<std::FILE*> reopened = platform::openForAppend(path_, kLogFileMode);
  if (!reopened.ok()) return false;
  file_ = *reopened;
  return true;
}

}  // namespace velmo
