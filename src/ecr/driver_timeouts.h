#pragma once

#include <cstdint>

namespace velmo::timeouts {

// The budgets, in milliseconds, of callers that wait for something else than
// the procedure's own budget (kProcedures in driver/driver_library.h, which
// every other call is given).

// Connecting: a pairing retries quick attempts while the register is told to
// dial in; diagnostics gives one attempt all the time it may take.
inline constexpr std::uint32_t kPairInitializeMs = 700;
inline constexpr std::uint32_t kDiagInitializeMs = 5000;

// Quick looks at the register's sale state, asked often or while someone
// waits.
inline constexpr std::uint32_t kEchoStateMs = 1000;
inline constexpr std::uint32_t kGlanceStateMs = 1000;  // the status page, every few seconds
inline constexpr std::uint32_t kLockProbeMs = 1000;    // the keypad lock keeper's probe
inline constexpr std::uint32_t kPollMs = 1000;         // each poll while the register finishes a sale

// The register's state read before a sale, which tells whether it wants a
// login or a Z report first.
inline constexpr std::uint32_t kBeforeSaleStateMs = 5000;

}  // namespace velmo::timeouts
