#pragma once

// The simulator around the virtual register: one per process. Every exported
// procedure goes through it, one call at a time. For each call it follows
// the files named in the environment (scenario, state), lets a scripted step
// or the register answer, waits as the scenario says, writes the journal and
// the printout, and finally tells the state callback what changed.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "journal.h"
#include "outputs.h"
#include "scenario_source.h"
#include "script_cursor.h"
#include "state_store.h"
#include "virtual_register.h"

namespace velmosim {

struct Call {
  std::string proc;  // without the velmoext_ prefix
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  bool registerFacing = true;  // local procedures take no default latency
  Outputs outputs;             // what a scripted "out" may fill
};

class Simulator {
 public:
  static Simulator& instance();

  std::int32_t run(const Call& call, const std::function<Answer(VirtualRegister&)>& answer);
  const char* version();
  std::int32_t errorDetail();
  void reset();

 private:
  // Everything a call does before its answer: environment, script, waits.
  const ScriptStep* prepare(const std::string& proc, bool registerFacing);
  void finish(const Call& call, const nlohmann::ordered_json& result);
  void notify(std::unique_lock<std::mutex>& lock);

  std::mutex mu_;
  ScenarioSource scenario_;
  ScriptCursor cursor_;
  Journal journal_;
  StateStore store_;
  VirtualRegister register_;
  std::int32_t lastDetail_ = 0;
  std::set<std::string> versions_;  // returned addresses stay valid for the process
};

}  // namespace velmosim
