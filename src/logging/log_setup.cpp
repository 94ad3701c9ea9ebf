#include "logging/log_setup.h"

#include <cstdint>
#include <mutex>
#include <system_error>

#include "version.h"
#include "logging/log_stream.h"
#include "logging/logger.h"
#include "platform/file_permissions.h"
#include "platform/program_path.h"
#include "platform/temp_dir.h"

namespace velmo {
namespace {

std::mutex pathMu;
std::string currentLogFilePath;

void setLogFilePath(const std::filesystem::path& path) {
  std::lock_guard lock(pathMu);
  currentLogFilePath = path.string();
}

class FileOutput final : public LogOutput {
 public:
  explicit FileOutput(std::FILE* file) : file_(file) {}
  ~FileOutput() override { std::fclose(file_); }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  bool write(std::string_view line) override {
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) return false;
    return std::fflush(file_) == 0;
  }

 private:
  std::FILE* file_;
};

void applySizeCap(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > kLogFileCap) std::filesystem::remove(path, ec);  // a failed delete just appends
}

std::filesystem::path programDirectory() {
  auto exe = platform::executablePath();
  if (!exe.empty()) return exe.parent_path();
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

}  // namespace

std::string logFilePath() {
  std::lock_guard lock(pathMu);
  return currentLogFilePath;
}

std::filesystem::path openLogFile(const std::filesystem::path& programDir, const std::filesystem::path& tempDir) {
  auto path = programDir / kLogFileName;
  setLogFilePath(path);
  applySizeCap(path);
  Result<std::FILE*> opened = platform::openForAppend(path, 0644);
  if (!opened.ok()) {
    path = tempDir / kLogFileName;
    setLogFilePath(path);
    opened = platform::openForAppend(path, 0644);
  }
  if (!opened.ok()) {
    logf("Warning: could not open log file: %s", opened.status().message().c_str());
    return path;
  }
  processLogger().setOutputs({std::make_shared<FileOutput>(*opened), logStreamOutput()});
  logf("=== Velmo ZEL4 Sidecar v%s === log: %s", kVersion, path.string().c_str());
  return path;
}

void setupLogging() { openLogFile(programDirectory(), platform::tempDirectory()); }

}  // namespace velmo
