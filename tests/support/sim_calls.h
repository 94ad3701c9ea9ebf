#pragma once

// Calling the simulator's exports directly, word by word, as the vendor's
// callers do: every argument becomes one pointer-sized word.

#include <cstdint>
#include <string>
#include <type_traits>

#include "support/simulator_harness.h"

namespace velmo::test {

using Word = std::uintptr_t;

template <typename T>
Word toWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<Word>(value);
  } else {
    return static_cast<Word>(value);
  }
}

// velmoext_<proc>(words...) -> its 32-bit result.
template <typename... Args>
std::int32_t simCall(const std::string& proc, Args... args) {
  using Procedure = std::int32_t (*)(std::conditional_t<true, Word, Args>...);
  auto procedure = SimulatorHarness::procedure<Procedure>(("velmoext_" + proc).c_str());
  if (procedure == nullptr) return -1;
  return procedure(toWord(args)...);
}

}  // namespace velmo::test
