#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "logging/logger.h"
#include "status.h"

namespace velmo {

// The log file as an output of the process logger, kept near its cap: a file
// already past the cap when opened is started again, and so is a file whose
// size has passed the cap while the program runs, at its next line, the new
// file beginning with a line that says so. Starting again keeps the file
// before as "<name>.1", replacing the older one there; a file that cannot be
// moved there is appended to, never deleted. The size is counted as lines
// are written, not asked of the file system.
class LogFileOutput final : public LogOutput {
 public:
  static Result<std::shared_ptr<LogFileOutput>> open(const std::filesystem::path& path, std::uintmax_t cap);

  LogFileOutput(std::filesystem::path path, std::FILE* file, std::uintmax_t size, std::uintmax_t cap);
  ~LogFileOutput() override;
  LogFileOutput(const LogFileOutput&) = delete;
  LogFileOutput& operator=(const LogFileOutput&) = delete;

  bool write(std::string_view line) override;

  // "10 MiB", or the bytes when the cap is not a whole number of mebibytes.
  static std::string capText(std::uintmax_t cap);

 private:
  bool put(std::string_view line);
  void startAgain();
  bool reopen();

  const std::filesystem::path path_;
  std::FILE* file_;
  std::uintmax_t size_;
  const std::uintmax_t cap_;
};

}  // namespace velmo
