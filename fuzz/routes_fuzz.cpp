// One request through the route table on the services backed by the register
// simulator, in virtual time, as tests/support/services_fixture.h builds it.
//
// Input: byte 0 picks the path (past the table: the first line of the rest
// is the path); byte 1 picks the method, and its top bit pairs the register
// before the request. Then header lines "Name: value" up to an empty line,
// then the body.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "config/config.h"
#include "app/http/admission.h"
#include "app/services.h"
#include "app/routes.h"
#include "store/pair_store.h"
#include "logging/logger.h"
#include "platform/dynamic_library.h"
#include "support/fake_clock.h"
#include "support/shared_binding.h"
#include "support/sim_pairing.h"
#include "support/temp_dir.h"

namespace {

using velmo::testing::FakeClock;
using velmo::testing::TempDir;

constexpr std::array<const char*, 18> kPaths = {
    "/api/health", "/api/version",  "/api/echo",        "/api/pair",      "/api/unpair",   "/api/pair/status",
    "/api/state",  "/api/sections", "/api/sale",        "/api/cancel-sale", "/api/paper-status", "/api/x-report",
    "/api/z-report", "/api/diag",   "/api/lock",        "/api/unlock",    "/logs",         "/logs/stream",
};
constexpr std::array<const char*, 6> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
constexpr std::size_t kMaxHeaders = 16;

// Thousands of requests would otherwise each write lines to standard error.
class Discard final : public velmo::LogOutput {
 public:
  bool write(std::string_view) override { return true; }
};

struct World {
  World() {
    velmo::processLogger().setOutputs({std::make_shared<Discard>()});
    auto opened = velmo::NewStore(dir / "sidecar.db", clock);
    if (!opened.ok()) {
      std::fprintf(stderr, "cannot open the pairing file: %s\n", opened.status().message().c_str());
      std::abort();
    }
    store = std::move(*opened);
    auto library = velmo::platform::openLibrary(std::string(VELMO_BUILD_DIR) + "/velmoext.dll");
    if (library.ok()) {
      resetRegister = reinterpret_cast<void (*)()>(velmo::platform::librarySymbol(*library, "velmosim_reset"));
    }
    if (resetRegister == nullptr) std::abort();
    config.port = 9092;
    config.apiKey = "fuzz-key";
  }

  TempDir dir;
  FakeClock clock;
  std::unique_ptr<velmo::Store> store;
  velmo::VelmoExt& ecr = velmo::testing::sharedBinding();
  void (*resetRegister)() = nullptr;
  velmo::Config config;
};

World& world() {
  // The pairing file commits on every request; on a disk, waiting for those
  // writes would be nearly all of the run.
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  // Destroyed at exit, which removes its folder; the binding stays loaded.
  static World w;
  return w;
}

std::string_view takeLine(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

httplib::Request requestOf(std::uint8_t methodByte, std::string path, std::string_view rest) {
  httplib::Request request;
  request.method = kMethods[methodByte % kMethods.size()];
  request.path = std::move(path);
  request.remote_addr = "127.0.0.1";
  for (std::size_t n = 0; n < kMaxHeaders && !rest.empty(); ++n) {
    std::string_view line = takeLine(rest);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.set_header(std::string(line.substr(0, colon)), std::string(value));
  }
  request.body = std::string(rest);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& w = world();
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string path = data[0] < kPaths.size() ? std::string(kPaths[data[0]]) : std::string(takeLine(rest));
  const velmo::Route* route = velmo::findRoute(path);
  if (route == nullptr) return 0;

  // Every request starts from a register just loaded and, when asked, a
  // stored pairing with the link up.
  w.resetRegister();
  if (!w.store->DeletePair().ok()) std::abort();
  if (data[1] & 0x80) {
    velmo::EcrPair pair = velmo::testing::simPairing();
    if (!w.store->SavePair(pair).ok()) std::abort();
    w.ecr.Initialize(pair.ApplicationNo, pair.SerialNumber, pair.ListenAddr, pair.ListenPort, 3000);
  }

  httplib::Request request = requestOf(data[1] & 0x7F, std::move(path), rest);
  httplib::Response response;
  velmo::Services services(*w.store, w.ecr, w.config, w.clock);
  if (velmo::methodAccepted(*route, request.method, response)) {
    route->handle(services, velmo::ClientRequest(request), response);
  }
  if (response.status < 100 || response.status > 599) std::abort();
  return 0;
}
