#pragma once

#include <cstdint>
#include <string>

namespace velmo {

// Where a new pairing dials in when the request leaves it open.
struct PairingSettings {
  std::uint32_t applicationNo = 1;  // APPLICATION_NO
  std::int32_t listenPort = 59000;  // LISTEN_PORT
  std::string listenAddr;           // LISTEN_ADDR; "" or "0.0.0.0": detect
};

}  // namespace velmo
