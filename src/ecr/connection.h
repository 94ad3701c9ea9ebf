#pragma once

#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace velmo {

class Handler;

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

// Reconnects a stored pairing at start-up and logs how usable the register
// is. Never fails: the server starts whatever the outcome.
void restoreStoredPairing(Handler& handler);

}  // namespace velmo
