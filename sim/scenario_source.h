#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "scenario.h"
#include "sim_os.h"

namespace velmosim {

// Keeps the scenario in force in step with the file that VELMOSIM_SCENARIO
// names. The file is looked at before every call; it is read again only when
// the path, the file's identity, size or modification time changed.
class ScenarioSource {
 public:
  struct Refresh {
    bool replaced = false;              // a new scenario took effect
    std::optional<std::string> error;   // the file could not be used (once per version)
  };

  Refresh refresh(const std::optional<std::filesystem::path>& path);
  const Scenario& current() const { return scenario_; }
  void forget();  // back to the defaults; the file is read again at the next call

 private:
  Scenario scenario_;
  std::optional<std::filesystem::path> path_;
  os::FileStamp stamp_;
  bool seen_ = false;
};

}  // namespace velmosim
