#include "logging/log_setup.h"

#include <cstdint>
#include <mutex>
#include <system_error>

#include "version.h"
#include "logging/log_file.h"
#include "logging/log_stream.h"
#include "logging/logger.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"

namespace velmo {
namespace {

std::mutex pathMu;
std::string currentLogFilePath;

void setLogFilePath(const std::filesystem::path& path) {
  std::lock_guard lock(pathMu);
  currentLogFilePath = platform::pathToUtf8(path);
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

// There is no other folder to fall back to: the system's temporary folder
// is open to every user, who could make the file first and read or forge
// the service's log there. Without the file, lines stay on standard error.
std::filesystem::path openLogFile(const std::filesystem::path& programDir, std::uintmax_t cap) {
  auto path = programDir / kLogFileName;
  setLogFilePath(path);
  Result<std::shared_ptr<LogFileOutput>> opened = LogFileOutput::open(path, cap);
  if (!opened.ok()) {
    logf("Warning: could not open log file: %s", opened.status().message().c_str());
    return path;
  }
  processLogger().setOutputs({*opened, logStreamOutput()});
  logf("=== Velmo ZEL4 Sidecar v%s === log: %s", kVersion, platform::pathToUtf8(path).c_str());
  return path;
}

void setupLogging() { openLogFile(programDirectory()); }

}  // namespace velmo
