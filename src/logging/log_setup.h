#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmo {

inline constexpr const char* kLogFileName = "velmo-zel4-sidecar.log";
inline constexpr std::uintmax_t kLogFileCap = 10 * 1024 * 1024;

// Points the process logger at the log file beside the program and the live
// feed, then writes the banner. When that file cannot be opened, lines stay
// on standard error, which says so once.
void setupLogging();

// Path of the log file actually opened; empty before setupLogging.
std::string logFilePath();

// The steps of setupLogging with the program folder and the file's cap
// given; returns the path of the log file.
std::filesystem::path openLogFile(const std::filesystem::path& programDir, std::uintmax_t cap = kLogFileCap);

}  // namespace velmo
