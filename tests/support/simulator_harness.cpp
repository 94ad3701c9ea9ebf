/*
 * Gives each harness a folder of its own, steers the simulator through files and environment
 * variables, and reads its output back from disk. The scenario file and the variables are in place
 * before reset() loads the library and calls into it. Journal and printout are read again on each
 * call, so a result shows what had been written by then. Variables and library belong to the whole
 * process, so harnesses have to live one after another, not side by side.
 */
#include "support/simulator_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/environment.h"
#include "platform/temp_dir.h"

namespace velmo::test {

namespace {

const char* const kVariables[] = {"VELMOSIM_SCENARIO", "VELMOSIM_JOURNAL", "VELMOSIM_PRINTOUT", "VELMOSIM_STATE"};

std::string utf8(const std::filesystem::path& path) {
  // u8string() yields char8_t, which does not convert to std::string, so the bytes are copied over
  // one by one.
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path freshFolder() {
  static std::atomic<unsigned> counter{0};
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  for (;;) {
    std::filesystem::path folder = platform::tempDirectory() / ("velmosim-" + std::to_string(ticks) + "-" +
                                                                std::to_string(counter.fetch_add(1)));
    // create_directories returns false for a folder that already exists; the loop then tries the
    // next counter value, so no two harnesses share a folder.
    if (std::filesystem::create_directories(folder)) return folder;
  }
}

std::string readText(const std::filesystem::path& path) {
  // A file that does not exist yet reads as empty text, so journal() gives no lines instead of
  // failing.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path SimulatorHarness::libraryPath() {
  return std::filesystem::path(VELMO_BUILD_DIR) / "velmoext.dll";
}

platform::LibraryHandle SimulatorHarness::library() {
  // Opened once per process; a failed attempt is kept too, so each later call reports it again
  // without retrying.
  static Result<platform::LibraryHandle> opened = [] {
    return platform::openLibrary(libraryPath());
  }();
  if (!opened.ok()) {
    ADD_FAILURE() << "cannot load " << utf8(libraryPath()) << ": " << opened.status().message();
    return nullptr;
  }
  return *opened;
}

SimulatorHarness::SimulatorHarness() : folder_(freshFolder()) {
  writeScenarioText("{}");
  platform::setEnv("VELMOSIM_SCENARIO", utf8(scenarioPath()));
  platform::setEnv("VELMOSIM_JOURNAL", utf8(journalPath()));
  platform::setEnv("VELMOSIM_PRINTOUT", utf8(printoutPath()));
  platform::setEnv("VELMOSIM_STATE", utf8(statePath()));
  reset();
}

SimulatorHarness::~SimulatorHarness() {
  for (const char* name : kVariables) platform::unsetEnv(name);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void SimulatorHarness::writeScenario(const nlohmann::json& scenario) { writeScenarioText(scenario.dump(2)); }

void SimulatorHarness::writeScenarioText(const std::string& text) {
  std::filesystem::path staged = folder_ / "scenario.json.new";
  {
    // The inner scope closes and flushes the stream before the rename, which Windows would refuse
    // on an open file.
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(staged, scenarioPath());
}

void SimulatorHarness::reset() {
  auto resetProc = procedure<void (*)()>("velmosim_reset");
  ASSERT_NE(resetProc, nullptr) << "velmosim_reset missing from " << utf8(libraryPath());
  resetProc();
}

std::vector<nlohmann::ordered_json> SimulatorHarness::journal() const {
  std::vector<nlohmann::ordered_json> lines;
  std::istringstream text(readText(journalPath()));
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty()) lines.push_back(nlohmann::ordered_json::parse(line));
  }
  return lines;
}

std::vector<nlohmann::ordered_json> SimulatorHarness::journalOf(const std::string& proc) const {
  std::vector<nlohmann::ordered_json> lines;
  for (nlohmann::ordered_json& line : journal()) {
    if (line["proc"] == proc) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> SimulatorHarness::procs() const {
  std::vector<std::string> names;
  for (const nlohmann::ordered_json& line : journal()) names.push_back(line["proc"].get<std::string>());
  return names;
}

std::string SimulatorHarness::printout() const { return readText(printoutPath()); }

}  // namespace velmo::test
