/*
 * Formats printf-style messages, puts the local time in front and hands each finished line to the
 * outputs in order. logf and fatalf build the text first, then pass it to the one process logger,
 * whose mutex guards both the output list and the fatal observer. A fatal message is printed like
 * any other before the observer gets it and the process exits.
 */
#include "logging/logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/local_time.h"

namespace velmo {
namespace {

// Until logging is set up (and in a process that never sets it up) lines go
// to the standard error stream.
class StderrOutput final : public LogOutput {
 public:
  bool write(std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return true;
  }
};

// Checked like printf by the compiler, as logf is.
VELMO_PRINTF(1, 0) std::string vformatText(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up the list it is given, so it gets a copy and args stays fresh for
  // the second pass.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One byte more for the terminator vsnprintf writes, cut off again below: "abc" takes 4 bytes,
  // then shrinks to 3.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string wholeLine(std::string_view message) {
  std::string line = logPrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

Logger::Logger() : outputs_{std::make_shared<StderrOutput>()} {}

void Logger::setOutputs(std::vector<std::shared_ptr<LogOutput>> outputs) {
  std::lock_guard lock(mu_);
  outputs_ = std::move(outputs);
}

void Logger::print(std::string_view message) {
  std::string line = wholeLine(message);
  // Held while the outputs write, and not recursive: an output that logged through this logger
  // from its write would deadlock.
  std::lock_guard lock(mu_);
  for (auto& output : outputs_) {
    if (!output->write(line)) break;
  }
}

void Logger::fatal(std::string_view message) {
  print(message);
  std::function<void(std::string_view)> observer;
  {
    std::lock_guard lock(mu_);
    // Copied out so that the observer runs without the lock and may itself print.
    observer = fatalObserver_;
  }
  if (observer) observer(message);
  std::_Exit(1);
}

void Logger::setFatalObserver(std::function<void(std::string_view)> observer) {
  std::lock_guard lock(mu_);
  fatalObserver_ = std::move(observer);
}

Logger& processLogger() {
  static Logger logger;
  return logger;
}

std::string logPrefix() {
  std::tm tm = platform::localTime(std::time(nullptr));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  return text;
}

void logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  processLogger().print(text);
}

void fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformatText(format, args);
  va_end(args);
  processLogger().fatal(text);
}

}  // namespace velmo
