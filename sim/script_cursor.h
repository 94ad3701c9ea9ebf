#pragma once

#include <map>
#include <string>

#include "scenario.h"

namespace velmosim {

// Where each procedure stands in its list of scripted steps. Each call of a
// procedure consumes one call of its current step; a step serves `repeat`
// calls before the next one takes over.
class ScriptCursor {
 public:
  // The step that answers this call of proc, or null once its list is used up.
  const ScriptStep* next(const Scenario& scenario, const std::string& proc);
  void restart() { positions_.clear(); }

 private:
  struct Position {
    std::size_t step = 0;
    std::uint32_t served = 0;
  };
  std::map<std::string, Position> positions_;
};

}  // namespace velmosim
