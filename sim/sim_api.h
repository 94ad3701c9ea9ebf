#pragma once

// How the simulator's procedures leave the library: C linkage, visible
// despite the hidden default, and the calling convention the build asks for.

#include <cstdint>

#if defined(_WIN32)
#define VELMOSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define VELMOSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The vendor ships a stdcall build for 32-bit Windows; one build option gives
// the same here so the sidecar's convention-agnostic calls meet both. Only
// i686 has two conventions; everywhere else this is the C convention.
#if defined(VELMOSIM_STDCALL) && VELMOSIM_STDCALL && defined(_WIN32) && !defined(_WIN64)
#define VELMOSIM_CALL __stdcall
#else
#define VELMOSIM_CALL
#endif

// The state callback is the C convention in every build.
#if defined(_WIN32) && !defined(_WIN64)
#define VELMOSIM_CDECL __cdecl
#else
#define VELMOSIM_CDECL
#endif

namespace velmosim {

// A pointer-sized argument word as the driver procedures take them.
using Word = std::uintptr_t;

using StateCallback = std::intptr_t(VELMOSIM_CDECL*)(std::intptr_t ecrState, std::intptr_t saleState);

}  // namespace velmosim
