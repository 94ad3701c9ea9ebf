#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmo {

inline constexpr const char* kLogFileName = "velmo-zel4-sidecar.log";
inline constexpr std::uintmax_t kLogFileCap = 10 * 1024 * 1024;

// Points the process logger at the log file beside the program (or in the
// temporary folder) and the live feed, then writes the banner.
void setupLogging();

// Path of the log file actually opened; empty before setupLogging.
std::string logFilePath();

// The steps of setupLogging with the two candidate folders and the file's
// cap given; returns the path chosen.
std::filesystem::path openLogFile(const std::filesystem::path& programDir, const std::filesystem::path& tempDir,
                                  std::uintmax_t cap = kLogFileCap);

}  // namespace velmo
