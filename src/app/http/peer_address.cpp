/*
 * Turns a peer's IP text into its log form and tells whether it is loopback, both after unmapping,
 * so IPv4 peers look alike on dual-stack sockets.
 */
#include "app/http/peer_address.h"

#include <algorithm>
#include <cctype>

namespace velmo {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "::ffff:a.b.c.d" -> "a.b.c.d"; anything else unchanged.
std::string unmapIPv4(const std::string& ip) {
  const std::string prefix = "::ffff:";
  std::string l = lower(ip);
  // The dot matters: ::ffff:7f00:1 stays whole, since cutting it would leave 7f00:1, which is no
  // address.
  if (l.rfind(prefix, 0) == 0 && l.find('.') != std::string::npos) return ip.substr(prefix.size());
  return ip;
}

}  // namespace

std::string peerAddress(const std::string& ip, int port) {
  std::string address = unmapIPv4(ip);
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

bool isLoopbackPeer(const std::string& ip) {
  std::string address = lower(unmapIPv4(ip));
  if (address == "::1" || address == "0:0:0:0:0:0:0:1") return true;
  return address.rfind("127.", 0) == 0 && address.find(':') == std::string::npos;
}

}  // namespace velmo
