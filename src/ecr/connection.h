#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/velmo_ext.h"
#include "ecr/failure.h"
#include "ecr/pairing.h"
#include "store/pair_store.h"
#include "platform/clock.h"
#include "platform/network_interfaces.h"

namespace velmo {

// True when the adapter's name marks it as virtual (hypervisor switch, VPN,
// container bridge, tunnel, capture driver, loopback): the register never
// dials such an address.
bool isVirtualAdapter(const std::string& name);

// The address the register most likely dials, chosen from the given
// interfaces: the first private IPv4 address (10/8, 192/8, 172.16/12) in
// listing order, else the first other IPv4 address outside 100.64/10, else
// "0.0.0.0".
std::string chooseListenAddress(const std::vector<platform::NetworkInterface>& interfaces);

// chooseListenAddress over the PC's interfaces; "0.0.0.0" when they cannot
// be listed.
std::string detectPCIP();

// The listen address to give the driver: the configured one, or the detected
// one when none is configured ("" or "0.0.0.0").
bool detectsListenAddress(const std::string& configured);
std::string listenAddressOrDetect(const std::string& configured);

// Who the register is and where it dials in.
struct ConnectTarget {
  std::uint32_t applicationNo = 0;
  std::string serial;
  std::string listenAddr;  // already resolved by listenAddressOrDetect
  std::int64_t port = 0;
};

struct ConnectOutcome {
  VelmoExtError result = VelmoConnectionError;  // VelmoNoError once connected
  int attempts = 0;
};

// Opens the driver's link to the register: close everything, initialise,
// and while the link is down try again after a short pause until `within`
// has passed. The deadline is tested only before an attempt: one started
// just before it runs to its own end. Any other failure ends the tries at
// once. After a success the register is given a moment to settle.
// onFailure sees every failed attempt, before the decision to go on.
ConnectOutcome connectWithRetry(VelmoExt& ecr, Clock& clock, const ConnectTarget& target, Clock::duration within,
                                std::uint32_t attemptTimeoutMs,
                                const std::function<void(VelmoExtError)>& onFailure = nullptr);

// The driver library as loaded.
struct DriverInfo {
  bool loaded = false;
  std::string version;  // as read at loading
  std::string path;
};

// The link to the stored register: readiness, reconnection and the restore
// at start-up.
class EcrConnection {
 public:
  EcrConnection(VelmoExt& ecr, Pairing& pairing, Clock& clock);

  // A pairing is stored and the driver library is loaded; else the failure
  // to answer with.
  std::optional<ClientFailure> ensureReady();

  // Connects to the stored register again, for up to 20 seconds.
  VelmoExtError reinitialize();

  // Closes the link and reinitialises it, then reports how usable the
  // register is. The failure when the link could not be made.
  std::optional<ClientFailure> reconnect();

  // Reconnects a stored pairing at start-up and logs how usable the register
  // is. Never fails: the server starts whatever the outcome.
  void restoreStoredPairing();

  // Loads the library if it is not loaded yet, so a library put in place
  // after start-up is picked up without a restart; then says what is loaded.
  DriverInfo loadDriver();
  // What is loaded, without trying again.
  DriverInfo driver() const;

 private:
  VelmoExt& ecr_;
  Pairing& pairing_;
  Clock& clock_;
};

}  // namespace velmo
