#pragma once

#include <string>

namespace velmo {

// The peer as the request log prints it: 127.0.0.1:port for IPv4 (also when
// it arrived on a dual-stack socket as ::ffff:127.0.0.1), [::1]:port for IPv6.
std::string peerAddress(const std::string& ip, int port);

// 127.0.0.0/8, ::1, and IPv4-mapped loopback.
bool isLoopbackPeer(const std::string& ip);

}  // namespace velmo
