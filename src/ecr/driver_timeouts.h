#pragma once

#include <chrono>
#include <cstdint>

namespace velmo::timeouts {

// What each driver call may take, in milliseconds, handed to the library
// with the call. One table, so the budget of a register exchange can be read
// in one place. The same procedure gets different budgets where its caller
// waits for different things.

// Connecting.
inline constexpr std::uint32_t kPairInitializeMs = 700;     // one attempt while a pairing is retried
inline constexpr std::uint32_t kRestoreInitializeMs = 3000;  // one attempt while reconnecting
inline constexpr std::uint32_t kDiagInitializeMs = 5000;
inline constexpr std::uint32_t kSectionMs = 3000;

// Status probes.
inline constexpr std::uint32_t kStateProbeMs = 2000;  // after a reconnect, before a sale, /api/state
inline constexpr std::uint32_t kLockProbeMs = 1000;   // the keypad lock keeper's probe
inline constexpr std::uint32_t kEchoStateMs = 1000;
inline constexpr std::uint32_t kGlanceStateMs = 1000;  // the status page, every few seconds
inline constexpr std::uint32_t kStatusMs = 2000;  // counters and key blocking status
inline constexpr std::uint32_t kPaperMs = 3000;
inline constexpr std::uint32_t kDiagProbeMs = 2000;

// The sale.
inline constexpr std::uint32_t kEcrStateMs = 5000;
inline constexpr std::uint32_t kLoginMs = 5000;
inline constexpr std::uint32_t kCashierMs = 3000;
inline constexpr std::uint32_t kStartSaleMs = 5000;
inline constexpr std::uint32_t kSaleTypeMs = 3000;
inline constexpr std::uint32_t kAddItemMs = 10000;
inline constexpr std::uint32_t kCancelMs = 5000;
inline constexpr std::uint32_t kPollMs = 1000;  // each poll while the register finishes a sale
inline constexpr std::uint32_t kCounterMs = 2000;
inline constexpr std::uint32_t kReceiptMs = 5000;
inline constexpr std::uint32_t kVatMs = 3000;

}  // namespace velmo::timeouts
