#include "tray/local_api.h"

#include <chrono>

#include <httplib.h>

namespace velmo {
namespace {

// The keypad routes answer at once unless a driver call is under way, which
// the driver's own time-outs bound.
constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr auto kAnswerLimit = std::chrono::seconds(30);

}  // namespace

void getWithoutKey(const std::string& base, const std::string& path) {
  httplib::Client client(base);
  client.set_connection_timeout(kConnectLimit);
  client.set_read_timeout(kAnswerLimit);
  (void)client.Get(path);
}

}  // namespace velmo
