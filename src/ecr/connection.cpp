/*
 * Works out which local address the register should dial, opens the driver's link with retries and
 * logs how usable the register then is. The address helpers feed listenAddressOrDetect, whose
 * answer reinitialize puts into the target it hands to connectWithRetry. Both reconnect and
 * restoreStoredPairing go through reinitialize and then ask for the sale state, because an
 * accepted link may still drop at once. Initialize is refused until the library is loaded, and of
 * the connecting paths none loads it, so ensureReady or loadDriver has to come first.
 */
#include "ecr/connection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>

#include "ecr/shop_messages.h"
#include "logging/client_text.h"
#include "logging/logger.h"

namespace velmo {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kReinitializeDeadline = seconds(20);
constexpr auto kRetryPause = milliseconds(300);
// The register needs a moment after dialling in before it takes commands.
constexpr auto kSettle = milliseconds(1500);

// Matched as substrings of the lower-cased adapter name, so each word must be in lower case, and a
// short one such as "tap" also hits inside longer names. Keep the array size equal to the number
// of words: a larger size leaves null pointers at the end, which std::string::find must not be
// given.
constexpr std::array<const char*, 19> kVirtualAdapterWords = {
    "vethernet", "hyper-v", "hyperv",  "vmnet",    "vmware", "virtualbox", "wsl",
    "docker",    "tailscale", "wireguard", "zerotier", "tun", "tap",        "vpn",
    "netbird",   "loopback",  "utun",      "npcap",    "npcapi"};

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // non-ASCII bytes in an adapter name become where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The address as IPv4 bytes, also when it comes IPv4-mapped in 16 bytes.
std::optional<std::array<std::uint8_t, 4>> asIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  // The mapped form is ten zero bytes, two 0xff bytes, then the IPv4 address: a tail of ff ff c0
  // a8 01 05 gives 192.168.1.5. Any other 16-byte address is genuine IPv6 and is refused.
  for (size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

std::string dotted(const std::array<std::uint8_t, 4>& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

// Carrier-grade NAT (100.64.0.0/10) is where overlay VPNs such as Tailscale
// live; the register never dials there.
bool isSharedAddressSpace(const std::array<std::uint8_t, 4>& ip) { return ip[0] == 100 && ip[1] >= 64 && ip[1] <= 127; }

// 192/8 as a whole, not only 192.168/16: shop networks in 192.0.x.x exist.
bool isPrivate(const std::array<std::uint8_t, 4>& ip) {
  return ip[0] == 10 || ip[0] == 192 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31);
}

// A register that accepts the link and drops it at once has the app paired
// but not activated: the line says where on the register to activate it.
void logNotActivated(const char* lead, VelmoExtError result, std::int32_t detail) {
  logf("%s: %s (detail=%d %s). The app is PAIRED but NOT ACTIVATED: on the ECR open Servis > Diğer > Harici "
       "Uygulamalar > 'Etkinleştirme' and activate the app (eşleme alone is NOT enough).",
       lead, to_string(result).c_str(), detail, detailName(detail).c_str());
}

}  // namespace

bool isVirtualAdapter(const std::string& name) {
  const std::string lower = lowerCase(name);
  return std::any_of(kVirtualAdapterWords.begin(), kVirtualAdapterWords.end(),
                     [&](const char* word) { return lower.find(word) != std::string::npos; });
}

std::string chooseListenAddress(const std::vector<platform::NetworkInterface>& interfaces) {
  std::optional<std::string> fallback;
  for (const auto& candidate : interfaces) {
    if (candidate.loopback || isVirtualAdapter(candidate.name) || !candidate.addressesListed) continue;
    for (const auto& address : candidate.addresses) {
      if (!address.hasPrefix) continue;
      auto ip = asIPv4(address.ip);
      if (!ip || isSharedAddressSpace(*ip)) continue;
      if (isPrivate(*ip)) return dotted(*ip);
      if (!fallback) fallback = dotted(*ip);
    }
  }
  return fallback.value_or("0.0.0.0");
}

std::string detectPCIP() {
  auto interfaces = platform::listNetworkInterfaces();
  if (!interfaces) return "0.0.0.0";
  return chooseListenAddress(*interfaces);
}

bool detectsListenAddress(const std::string& configured) { return configured.empty() || configured == "0.0.0.0"; }

std::string listenAddressOrDetect(const std::string& configured) {
  return detectsListenAddress(configured) ? detectPCIP() : configured;
}

ConnectOutcome connectWithRetry(VelmoExt& ecr, Clock& clock, const ConnectTarget& target, Clock::duration within,
                                std::uint32_t attemptTimeoutMs, const std::function<void(VelmoExtError)>& onFailure) {
  const auto deadline = clock.now() + within;
  ConnectOutcome outcome;
  // With a zero or negative `within` the body never runs, and the outcome keeps its defaults:
  // VelmoConnectionError with 0 attempts.
  while (clock.now() < deadline) {
    ecr.CloseAll();
    VelmoExtError result =
        ecr.Initialize(target.applicationNo, target.serial, target.listenAddr, target.port, attemptTimeoutMs);
    ++outcome.attempts;
    outcome.result = result;
    if (result == VelmoNoError) {
      // Slept before returning, so callers may send commands straight away. This wait is not held
      // against the deadline and can run past it.
      clock.sleepFor(kSettle);
      return outcome;
    }
    if (onFailure) onFailure(result);
    if (!isConnectionError(result)) return outcome;
    // Also slept after what turns out to be the last attempt, since the deadline is looked at only
    // when the loop comes round again.
    clock.sleepFor(kRetryPause);
  }
  return outcome;
}

EcrConnection::EcrConnection(VelmoExt& ecr, Pairing& pairing, Clock& clock)
    : ecr_(ecr), pairing_(pairing), clock_(clock) {}

std::optional<ClientFailure> EcrConnection::ensureReady() {
  // Tested before loading, so an unpaired PC gets the "not paired" answer whether or not the
  // library can be loaded.
  if (!pairing_.paired()) {
    return ClientFailure{kCodeNotPaired, 0, false, shop_messages::kNotPaired, "not paired"};
  }
  if (Status loaded = ecr_.Load(); !loaded.ok()) {
    return libraryNotLoaded(loaded);
  }
  return std::nullopt;
}

VelmoExtError EcrConnection::reinitialize() {
  std::optional<EcrPair> stored = pairing_.stored();
  if (!stored) return VelmoNotInitializedError;
  // The address is resolved anew on each call but once for all its attempts: with none configured,
  // a changed PC address is picked up by the next reconnection, not during this one.
  const ConnectTarget target{stored->ApplicationNo, stored->SerialNumber, listenAddressOrDetect(stored->ListenAddr),
                             stored->ListenPort};
  ConnectOutcome outcome =
      connectWithRetry(ecr_, clock_, target, kReinitializeDeadline, kBudgetMs<Proc::initialize>);
  if (outcome.result != VelmoNoError) return outcome.result;
  if (outcome.attempts > 1) logf("[RECONNECT] ECR reconnected after %d attempt(s)", outcome.attempts);
  return VelmoNoError;
}

std::optional<ClientFailure> EcrConnection::reconnect() {
  // reinitialize closes the link before each attempt, but returns earlier when no pairing is
  // stored; closing here drops the link in that case too.
  ecr_.CloseAll();
  VelmoExtError result = reinitialize();
  if (result != VelmoNoError) {
    const std::string name = to_string(result);
    return ClientFailure{kCodeConnection, result, true, shop_messages::linkNotRestored(name), name};
  }

  // From here on the link counts as restored: failures of the two checks are logged, and the
  // caller still gets no failure.
  ActiveDeviceResult device = ecr_.ActiveDevice();
  if (device.result != VelmoNoError) {
    // Read before any other driver call, because the library keeps only the detail of its most
    // recent failure.
    std::int32_t detail = ecr_.lastErrorDetail();
    logf("[RECONNECT] WARNING: connection accepted but ActiveDevice failed: %s (detail=%d %s)",
         to_string(device.result).c_str(), detail, detailName(detail).c_str());
  } else {
    logf("[RECONNECT] active device: %s", clientText(device.serial).c_str());
  }

  EcrSaleStateResult state = ecr_.EcrSaleState();
  if (state.result != VelmoNoError) {
    logNotActivated("[RECONNECT] WARNING: connection drops immediately — EcrSaleState", state.result,
                    ecr_.lastErrorDetail());
  } else {
    logf("[RECONNECT] ECR usable: state=%d saleState=%d", state.ecrState, state.saleState);
  }
  return std::nullopt;
}

void EcrConnection::restoreStoredPairing() {
  std::optional<EcrPair> stored = pairing_.paired();
  if (!stored) return;

  // Blocks the caller while it retries, for about 20 seconds or somewhat longer if the last
  // attempt starts just before the deadline.
  VelmoExtError result = reinitialize();
  if (result != VelmoNoError) {
    logf("[STARTUP] ECR not connected at startup (%s) — will reconnect on sale, or run /api/pair",
         to_string(result).c_str());
    return;
  }
  logf("[STARTUP] ECR connection restored for %s", clientText(stored->SerialNumber).c_str());

  EcrSaleStateResult state = ecr_.EcrSaleState();
  if (state.result != VelmoNoError) {
    logNotActivated("[STARTUP] WARNING: connection drops immediately", state.result, ecr_.lastErrorDetail());
    return;
  }
  logf("[STARTUP] ECR usable: state=%d saleState=%d", state.ecrState, state.saleState);
}

// The load's status is dropped: the returned `loaded` flag shows whether it worked, though not why
// it failed.
DriverInfo EcrConnection::loadDriver() {
  (void)ecr_.Load();
  return driver();
}

DriverInfo EcrConnection::driver() const { return {ecr_.Loaded(), ecr_.Version(), ecr_.DLLPath()}; }

}  // namespace velmo
