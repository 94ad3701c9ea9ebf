// A driver library that exports only a few procedures, for the tests of how
// the binding copes with a library lacking some: it loads, the procedures it
// has answer, and a call of one it lacks answers the binding's missing-procedure
// result without a call.

#include <cstdint>

#if defined(_WIN32)
#define PARTIAL_EXPORT extern "C" __declspec(dllexport)
#else
#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

PARTIAL_EXPORT const char* velmoext_version() { return "partial-driver 1.0"; }

// Echoes its timeout so a test can tell the call really ran.
PARTIAL_EXPORT std::int32_t velmoext_login(std::uintptr_t timeoutMs) { return static_cast<std::int32_t>(timeoutMs); }

PARTIAL_EXPORT std::int32_t velmoext_error_detail() { return 521; }
