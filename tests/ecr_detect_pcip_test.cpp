/*
 * Checks how the address the register should dial is picked from a list of network interfaces. The
 * choice is tested on made-up interfaces, so the outcome does not depend on the machine, and the
 * name test that weeds out virtual adapters is checked separately. One last test runs detection on
 * the real host and can therefore check only the form of the answer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ecr/connection.h"

namespace velmo {
namespace {

using platform::InterfaceAddress;
using platform::NetworkInterface;

InterfaceAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool prefix = true) {
  return {{a, b, c, d}, prefix};
}

// Builds the sixteen-byte form ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the IPv4 address.
InterfaceAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}, true};
}

InterfaceAddress v6LinkLocal() { return {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true}; }

NetworkInterface nic(std::string name, std::vector<InterfaceAddress> addresses) {
  NetworkInterface result;
  result.name = std::move(name);
  result.addresses = std::move(addresses);
  return result;
}

NetworkInterface loopback(std::string name, std::vector<InterfaceAddress> addresses) {
  NetworkInterface result = nic(std::move(name), std::move(addresses));
  result.loopback = true;
  return result;
}

// The addresses stay filled in, so a case using this shows that the flag rules the interface out
// and not an empty list.
NetworkInterface unlistable(std::string name, std::vector<InterfaceAddress> addresses) {
  NetworkInterface result = nic(std::move(name), std::move(addresses));
  result.addressesListed = false;
  return result;
}

struct ChoiceCase {
  const char* story;
  std::vector<NetworkInterface> interfaces;
  const char* want;
};

TEST(DetectPCIP, ChoosesTheAddressTheRegisterDials) {
  const std::vector<ChoiceCase> cases = {
      {"virtual switch before the real card",
       {nic("vEthernet (WSL)", {v4(172, 20, 0, 1)}), nic("Ethernet", {v4(192, 168, 1, 20)})},
       "192.168.1.20"},
      {"a later private address beats an earlier public one",
       {nic("eth0", {v4(85, 10, 1, 2)}), nic("eth1", {v4(10, 0, 0, 5)})},
       "10.0.0.5"},
      {"a public address alone is the fallback", {nic("eth0", {v4(85, 10, 1, 2)})}, "85.10.1.2"},
      {"the first fallback wins", {nic("eth0", {v4(85, 10, 1, 2), v4(169, 254, 3, 4)})}, "85.10.1.2"},
      {"shared address space is never chosen", {nic("eth0", {v4(100, 100, 1, 1)})}, "0.0.0.0"},
      {"shared address space is not even a fallback",
       {nic("eth0", {v4(100, 100, 1, 1), v4(100, 63, 0, 1)}), nic("eth1", {v4(100, 128, 0, 1)})},
       "100.63.0.1"},
      {"172.15 is only a fallback", {nic("eth0", {v4(172, 15, 0, 1)}), nic("eth1", {v4(172, 32, 0, 1)})}, "172.15.0.1"},
      {"172.16 is private", {nic("eth0", {v4(85, 1, 1, 1), v4(172, 16, 0, 1)})}, "172.16.0.1"},
      {"172.31 is private", {nic("eth0", {v4(85, 1, 1, 1), v4(172, 31, 255, 1)})}, "172.31.255.1"},
      {"any 192 address is private", {nic("eth0", {v4(85, 1, 1, 1), v4(192, 0, 2, 1)})}, "192.0.2.1"},
      {"only loopback and virtual adapters",
       {loopback("lo", {v4(127, 0, 0, 1)}), nic("docker0", {v4(172, 17, 0, 1)}), nic("tailscale0", {v4(10, 1, 1, 1)})},
       "0.0.0.0"},
      {"loopback flag, whatever the name", {loopback("Ethernet 3", {v4(10, 0, 0, 9)}), nic("eth1", {v4(85, 1, 1, 1)})},
       "85.1.1.1"},
      {"OpenVPN adapter", {nic("OpenVPN TAP-Windows6", {v4(10, 8, 0, 2)}), nic("Wi-Fi", {v4(192, 168, 0, 4)})},
       "192.168.0.4"},
      {"addresses without prefix are ignored", {nic("eth0", {v4(10, 0, 0, 1, false), v4(85, 1, 1, 1)})}, "85.1.1.1"},
      {"an IPv4-mapped address counts as IPv4", {nic("eth0", {v6LinkLocal(), mapped(10, 2, 3, 4)})}, "10.2.3.4"},
      {"IPv6 only", {nic("eth0", {v6LinkLocal()})}, "0.0.0.0"},
      {"an interface whose addresses cannot be listed is skipped",
       {unlistable("eth0", {v4(10, 0, 0, 1)}), nic("eth1", {v4(192, 168, 5, 5)})},
       "192.168.5.5"},
      {"no interfaces", {}, "0.0.0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chooseListenAddress(c.interfaces), c.want) << c.story;
  }
}

// Matching is by substring, so br-docker, utun3 and OpenVPN TAP-Windows6 are caught without being
// listed in full. A new pattern should be tried against the ordinary names in the table, since a
// short one easily hits a real card, as tun does in Fortune.
TEST(DetectPCIP, VirtualAdapterNamesAreMatchedAnywhereIgnoringCase) {
  struct NameCase {
    const char* name;
    bool isVirtual;
  };
  const NameCase cases[] = {
      {"vEthernet (Default Switch)", true}, {"Hyper-V Virtual Ethernet Adapter", true},
      {"VMware Network Adapter VMnet8", true}, {"VirtualBox Host-Only Network", true},
      {"WSL", true}, {"br-docker", true}, {"Tailscale", true}, {"WireGuard Tunnel", true},
      {"ZeroTier One", true}, {"tun0", true}, {"OpenVPN TAP-Windows6", true}, {"NetBird", true},
      {"Loopback Pseudo-Interface 1", true}, {"utun3", true}, {"Npcap Loopback Adapter", true},
      {"Ethernet", false}, {"Wi-Fi", false}, {"eth0", false}, {"enp3s0", false}, {"Yerel Ağ Bağlantısı", false},
      // Substring matching has its price: a name merely containing "tap" or
      // "tun" counts as virtual.
      {"Ethernet (Fortune Cafe)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVirtualAdapter(c.name), c.isVirtual) << c.name;
  }
}

TEST(DetectPCIP, AlwaysAnswersADottedIPv4Address) {
  const std::string address = detectPCIP();
  int a = -1, b = -1, c = -1, d = -1;
  char rest = 0;
  // The trailing %c catches leftovers: a clean address converts four fields, and one more
  // character after it would make five.
  EXPECT_EQ(std::sscanf(address.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &rest), 4) << address;
  EXPECT_NE(a, 127) << address;
}

}  // namespace
}  // namespace velmo
