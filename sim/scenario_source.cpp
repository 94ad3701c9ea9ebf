/*
 * Decides before each call whether the scenario must be loaded again, by comparing path and file
 * stamp with those last seen. A file that can't be used leaves the previous scenario in force.
 */
#include "scenario_source.h"

#include <fstream>
#include <sstream>

namespace velmosim {

namespace {

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

ScenarioSource::Refresh ScenarioSource::refresh(const std::optional<std::filesystem::path>& path) {
  os::FileStamp stamp = path ? os::fileStamp(*path) : os::FileStamp{};
  if (seen_ && path == path_ && stamp == stamp_) return {};
  // Remembered before the file is read, so a bad file is reported once, and a change made during
  // reading shows up as a new stamp at the next call.
  seen_ = true;
  path_ = path;
  stamp_ = stamp;

  // No scenario named: the register of the defaults.
  if (!path) {
    scenario_ = Scenario{};
    return {true, std::nullopt};
  }
  std::optional<std::string> text = stamp.exists ? readWhole(*path) : std::nullopt;
  if (!text) return {false, "cannot read " + pathText(*path)};
  ParsedScenario parsed = parseScenario(*text);
  if (!parsed.scenario) return {false, parsed.error};
  scenario_ = std::move(*parsed.scenario);
  return {true, std::nullopt};
}

void ScenarioSource::forget() {
  scenario_ = Scenario{};
  path_.reset();
  stamp_ = {};
  seen_ = false;
}

}  // namespace velmosim
