#include "script_cursor.h"

namespace velmosim {

const ScriptStep* ScriptCursor::next(const Scenario& scenario, const std::string& proc) {
  auto steps = scenario.script.find(proc);
  if (steps == scenario.script.end()) return nullptr;
  Position& at = positions_[proc];
  // A step with repeat 0 serves no call at all; skip it like a used-up one.
  while (at.step < steps->second.size() && at.served >= steps->second[at.step].repeat) {
    ++at.step;
    at.served = 0;
  }
  if (at.step >= steps->second.size()) return nullptr;
  ++at.served;
  return &steps->second[at.step];
}

}  // namespace velmosim
