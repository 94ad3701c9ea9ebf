/*
 * Lists the network interfaces with their IPv4 and IPv6 addresses. getifaddrs gives one entry per
 * address, so entries of the same name are gathered into one interface, and the result is then
 * sorted by interface index. Addresses and names are copied out before the system's list is freed.
 */
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "platform/network_interfaces.h"

namespace velmo::platform {
namespace {

std::optional<InterfaceAddress> addressOf(const ifaddrs& entry) {
  // An interface without an address still has an entry; it is listed with no addresses.
  if (entry.ifa_addr == nullptr) return std::nullopt;
  InterfaceAddress address;
  address.hasPrefix = entry.ifa_netmask != nullptr;
  if (entry.ifa_addr->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, entry.ifa_addr, sizeof in);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    address.ip.assign(bytes, bytes + 4);
    return address;
  }
  if (entry.ifa_addr->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, entry.ifa_addr, sizeof in6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr);
    address.ip.assign(bytes, bytes + 16);
    return address;
  }
  return std::nullopt;  // link-layer entries name the interface only
}

}  // namespace

std::optional<std::vector<NetworkInterface>> listNetworkInterfaces() {
  ifaddrs* head = nullptr;
  if (::getifaddrs(&head) != 0) return std::nullopt;

  std::vector<NetworkInterface> interfaces;
  std::vector<unsigned> indexes;
  for (const ifaddrs* entry = head; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto found = std::find_if(interfaces.begin(), interfaces.end(),
                              [&](const NetworkInterface& known) { return known.name == entry->ifa_name; });
    if (found == interfaces.end()) {
      NetworkInterface added;
      added.name = entry->ifa_name;
      added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
      interfaces.push_back(std::move(added));
      // Kept in step with interfaces: position i in both is the same interface. An interface gone
      // by now gets index 0 and sorts first.
      indexes.push_back(::if_nametoindex(entry->ifa_name));
      // push_back may move the elements, which would leave the old iterator invalid.
      found = interfaces.end() - 1;
    }
    if (auto address = addressOf(*entry)) found->addresses.push_back(std::move(*address));
  }
  ::freeifaddrs(head);

  // The system's own order is that of the interface index.
  std::vector<size_t> order(interfaces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted, not the interfaces, so the lookup in indexes stays right: indexes 3, 1,
  // 2 give the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return indexes[a] < indexes[b]; });
  std::vector<NetworkInterface> sorted;
  sorted.reserve(interfaces.size());
  for (size_t i : order) sorted.push_back(std::move(interfaces[i]));
  return sorted;
}

}  // namespace velmo::platform
