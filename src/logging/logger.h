#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#if defined(__MINGW32__)
#define VELMO_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VELMO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

namespace velmo {

// Somewhere log lines go. A line arrives whole, prefix and line break included.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // False when the line could not be written; later outputs then do not get it.
  virtual bool write(std::string_view line) = 0;
};

// The one process-wide logger. Each line is formatted and written to every
// output in one piece under the logger's lock, so concurrent lines never mix.
class Logger {
 public:
  Logger();

  // Replaces the outputs; lines go to each in order until one fails.
  void setOutputs(std::vector<std::shared_ptr<LogOutput>> outputs);

  void print(std::string_view message);
  [[noreturn]] void fatal(std::string_view message);

  // Also gets each fatal line's message, before the process ends (the
  // service puts it in the system's log, where monitoring looks).
  void setFatalObserver(std::function<void(std::string_view)> observer);

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<LogOutput>> outputs_;
  std::function<void(std::string_view)> fatalObserver_;
};

Logger& processLogger();

// "2006/01/02 15:04:05 " in local time.
std::string logPrefix();

// printf-style formatting into a std::string.
std::string formatText(const char* format, ...) VELMO_PRINTF(1, 2);

// Writes one formatted line to the program log.
void logf(const char* format, ...) VELMO_PRINTF(1, 2);

// Writes one formatted line, then ends the process at once with status 1,
// without any clean-up.
[[noreturn]] void fatalf(const char* format, ...) VELMO_PRINTF(1, 2);

}  // namespace velmo
