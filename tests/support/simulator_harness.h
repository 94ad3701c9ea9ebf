#pragma once

// The shared test fixture around the register simulator (velmoext.dll built
// beside the test executables). Each harness owns a fresh temporary folder,
// points the simulator's VELMOSIM_* variables into it and resets the
// register, so one test process can run many scenarios one after another.
//
//   velmo::test::SimulatorHarness sim;
//   sim.writeScenario({{"script", {{"start_sale", {{{"result", 9}}}}}}});
//   ... drive the library (directly or through the driver binding) ...
//   EXPECT_EQ(sim.journalOf("start_sale").at(0)["result"], 9);

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dynamic_library.h"

namespace velmo::test {

class SimulatorHarness {
 public:
  // Creates the folder, writes an empty scenario "{}", sets VELMOSIM_SCENARIO,
  // VELMOSIM_JOURNAL, VELMOSIM_PRINTOUT and VELMOSIM_STATE, loads the library
  // and calls velmosim_reset. A failure to load the library fails the test.
  SimulatorHarness();
  // Unsets the variables and removes the folder; the library stays loaded.
  ~SimulatorHarness();
  SimulatorHarness(const SimulatorHarness&) = delete;
  SimulatorHarness& operator=(const SimulatorHarness&) = delete;

  // Replaces the scenario file atomically (a new file renamed over the old),
  // so the simulator sees a new file at its next call.
  void writeScenario(const nlohmann::json& scenario);
  void writeScenarioText(const std::string& text);

  // The register as just loaded; see velmosim_reset in sim/exports.cpp.
  void reset();

  // Every journal line so far, parsed, oldest first.
  std::vector<nlohmann::ordered_json> journal() const;
  // The journal lines of one procedure (name without the velmoext_ prefix).
  std::vector<nlohmann::ordered_json> journalOf(const std::string& proc) const;
  // The procedure names of the journal in order, for "what was called" checks.
  std::vector<std::string> procs() const;
  std::string printout() const;

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path scenarioPath() const { return folder_ / "scenario.json"; }
  std::filesystem::path journalPath() const { return folder_ / "journal.jsonl"; }
  std::filesystem::path printoutPath() const { return folder_ / "printout.txt"; }
  std::filesystem::path statePath() const { return folder_ / "state.json"; }

  // velmoext.dll in the build folder, where the tests expect it.
  static std::filesystem::path libraryPath();
  // The loaded simulator, shared by every harness of the process.
  static platform::LibraryHandle library();
  // An export of the simulator cast to its type; null when missing.
  template <typename Function>
  static Function procedure(const char* name) {
    return reinterpret_cast<Function>(platform::librarySymbol(library(), name));
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace velmo::test
