#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/sidecar_process.h"

namespace velmo::testing {

// Puts the simulator's scenario beside the program, whole at once (a new file
// moved over the old), and points the next start at it.
inline void writeScenario(SidecarProcess& sidecar, const nlohmann::json& scenario) {
  const std::filesystem::path file = sidecar.folder() / "scenario.json";
  const std::filesystem::path staged = sidecar.folder() / "scenario.json.new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << scenario.dump();
  }
  std::filesystem::rename(staged, file);
  sidecar.setEnv("VELMOSIM_SCENARIO", file.string());
}

}  // namespace velmo::testing
