/*
 * Lists the machine's network adapters with their names, loopback flag and IPv4 and IPv6
 * addresses. Windows fills one buffer with linked records, which are then copied into independent
 * values, so nothing returned points into that buffer.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>

#include "platform/network_interfaces.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

std::optional<InterfaceAddress> addressOf(const SOCKET_ADDRESS& socketAddress, bool hasPrefix) {
  const sockaddr* raw = socketAddress.lpSockaddr;
  if (raw == nullptr) return std::nullopt;
  InterfaceAddress address;
  address.hasPrefix = hasPrefix;
  if (raw->sa_family == AF_INET) {
    sockaddr_in in{};
    // Copying into a local structure of the right family avoids reading the generic address
    // through another type.
    std::memcpy(&in, raw, sizeof in);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    address.ip.assign(bytes, bytes + 4);
    return address;
  }
  if (raw->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, raw, sizeof in6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr);
    address.ip.assign(bytes, bytes + 16);
    return address;
  }
  return std::nullopt;
}

NetworkInterface interfaceOf(const IP_ADAPTER_ADDRESSES& adapter) {
  NetworkInterface result;
  result.name = adapter.FriendlyName != nullptr ? fromWide(adapter.FriendlyName) : std::string();
  result.loopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
  // Unicast addresses carry their on-link prefix; anycast ones none.
  for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
    // Addresses of other families come back empty and are skipped.
    if (auto address = addressOf(unicast->Address, true)) result.addresses.push_back(std::move(*address));
  }
  for (auto* anycast = adapter.FirstAnycastAddress; anycast != nullptr; anycast = anycast->Next) {
    if (auto address = addressOf(anycast->Address, false)) result.addresses.push_back(std::move(*address));
  }
  return result;
}

}  // namespace

std::optional<std::vector<NetworkInterface>> listNetworkInterfaces() {
  const ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_PREFIX;
  ULONG size = 15 * 1024;
  // 8-byte units keep the records aligned.
  std::vector<ULONGLONG> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The adapter set can grow between the size query and the read; retry a few times.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // Rounds up to whole units: 15360 bytes give 1921 units, so the size passed on is 15368.
    buffer.assign(size / sizeof(ULONGLONG) + 1, 0);
    size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    // On overflow Windows writes the needed size into size, which the next round allocates.
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Having no addresses is a valid, empty answer; nullopt is kept for failures, including a buffer
  // still too small after four attempts.
  if (rc == ERROR_NO_DATA) return std::vector<NetworkInterface>{};
  if (rc != NO_ERROR) return std::nullopt;

  std::vector<NetworkInterface> interfaces;
  // The records link to each other inside the buffer, so it must stay unchanged until the walk
  // ends.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr; adapter = adapter->Next) {
    interfaces.push_back(interfaceOf(*adapter));
  }
  return interfaces;
}

}  // namespace velmo::platform
