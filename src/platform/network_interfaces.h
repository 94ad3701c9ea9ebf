#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo::platform {

// One address of an interface as the system reports it: 4 bytes for IPv4,
// 16 for IPv6.
struct InterfaceAddress {
  std::vector<std::uint8_t> ip;
  bool hasPrefix = false;  // reported with a network mask (a unicast address)
};

struct NetworkInterface {
  std::string name;  // Windows: the adapter's friendly name, in UTF-8
  bool loopback = false;
  bool addressesListed = true;  // false: the system could not list its addresses
  std::vector<InterfaceAddress> addresses;
};

// The PC's network interfaces in the order the system reports them, up or
// down alike; none when the listing itself fails.
std::optional<std::vector<NetworkInterface>> listNetworkInterfaces();

}  // namespace velmo::platform
