#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dynamic_library.h"

namespace velmo {

// One argument or return word of a driver procedure: pointer-sized, so an
// address travels whole on 64-bit builds and the words are 32-bit on the
// 32-bit program the vendor library is made for.
using Word = std::uintptr_t;

inline constexpr std::size_t kMaxProcedureWords = 6;

// Calls a driver procedure with `count` words (at most kMaxProcedureWords)
// and returns its word. On 32-bit x86 the call works for C and standard
// (stdcall) procedures alike: the stack pointer is restored after the call,
// whoever was meant to pop the arguments.
Word callProcedure(platform::ProcAddress procedure, const Word* args, std::size_t count);

}  // namespace velmo
