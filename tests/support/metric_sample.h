#pragma once

#include <optional>
#include <sstream>
#include <string>

namespace velmo::testing {

// The value of one series in a Prometheus text exposition, named as the text
// writes it (labels in name order, a histogram's "le" last); none when the
// text has no such line.
inline std::optional<double> metricSample(const std::string& exposition, const std::string& series) {
  std::istringstream lines(exposition);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
  }
  return std::nullopt;
}

}  // namespace velmo::testing
