#pragma once

#include <chrono>
#include <cstddef>

namespace velmo {

// What one peer may take of the HTTP front door. A sale may wait minutes for
// the card terminal: the time a handler takes is never limited, only the
// time a peer takes to send a request or to take an answer.
struct FrontDoorLimits {
  int maxConnections = 64;                    // SIDECAR_MAX_CONNECTIONS
  std::chrono::seconds readTimeout{10};       // SIDECAR_READ_TIMEOUT: a request's head and body, from its first byte
  std::chrono::seconds idleTimeout{60};       // SIDECAR_IDLE_TIMEOUT: a kept-alive connection between requests
  std::chrono::seconds writeTimeout{10};      // SIDECAR_WRITE_TIMEOUT: a peer that takes nothing of an answer
  std::size_t maxBodyBytes = 1024 * 1024;     // SIDECAR_MAX_BODY_BYTES

  // TCP keep-alive: a peer that vanished without closing is noticed after
  // about a minute.
  std::chrono::seconds keepAliveIdle{30};
  std::chrono::seconds keepAliveInterval{5};
  int keepAliveProbes = 4;
};

}  // namespace velmo
