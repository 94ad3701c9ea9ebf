#pragma once

// The services on the simulator, in virtual time, with a fresh pairing file,
// and their routes as the server runs them:
//
//   class PairingTest : public velmo::testing::ServicesTest {};
//   TEST_F(PairingTest, Something) {
//     sim.writeScenario({{"sections", ...}});
//     auto reply = call("/api/pair", "POST", R"({"serial":"VLM000000001"})");
//     EXPECT_EQ(reply.status, 200);
//     EXPECT_EQ(reply.json["serial_number"], "VLM000000001");
//   }
//
// Every test gets a reset register, an empty store, a FakeClock (so the 15 s
// and 20 s rules run in microseconds) and a log capture. All tests of the
// process share the one driver binding (support/shared_binding.h).

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "app/http/admission.h"
#include "app/http/client_request.h"
#include "app/routes.h"
#include "app/services.h"
#include "store/pair_store.h"
#include "platform/environment.h"
#include "support/sim_pairing.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/shared_binding.h"
#include "support/simulator_harness.h"
#include "support/store_access.h"
#include "support/temp_dir.h"

namespace velmo::testing {

// What a client would see of one request.
struct Reply {
  int status = 0;
  std::string body;
  nlohmann::ordered_json json;  // null when the body is not JSON
  httplib::Headers headers;
};

class ServicesTest : public ::testing::Test {
 protected:
  // The register is reset by the harness: no link, no sale, an empty journal.
  ServicesTest() : store(openStore(dir / "data" / "sidecar.db")) { rebuildServices(); }

  // New services, for tests that change APPLICATION_NO, LISTEN_PORT,
  // LISTEN_ADDR or the API key variables, which are read once at start-up.
  void rebuildServices() {
    Config config = readConfig(dir / "velmo-zel4-sidecar");
    logIgnoredSettings(config);
    config.port = 9092;
    services = std::make_unique<Services>(*store, ecr, config, clock);
  }

  // Runs the route of path as the server would, with the route's method rule;
  // the key check and the request log aside.
  Reply call(const std::string& path, const std::string& method, const std::string& body = "",
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    httplib::Request request;
    request.method = method;
    request.body = body;
    for (const auto& [name, value] : headers) request.set_header(name, value);
    httplib::Response response;
    const Route* route = findRoute(path);
    EXPECT_NE(route, nullptr) << path << " is not in the route table";
    if (route != nullptr && methodAccepted(*route, method, response)) {
      route->handle(*services, ClientRequest(request), response);
    }
    Reply reply;
    reply.status = response.status;
    reply.body = response.body;
    reply.headers = response.headers;
    reply.json = nlohmann::ordered_json::parse(response.body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
  }

  // Paired and connected without the pairing route: the record is stored and
  // the driver initialised with it. Fails the test when the register (its
  // scenario) does not accept the link; wrap it in ASSERT_NO_FATAL_FAILURE.
  void pairQuickly(const EcrPair& pair = simPairing()) {
    ASSERT_TRUE(store->SavePair(pair).ok());
    ASSERT_EQ(ecr.Initialize(pair.ApplicationNo, pair.SerialNumber, pair.ListenAddr, pair.ListenPort, 3000),
              VelmoNoError);
  }

  // Declaration order is construction order: the log is captured before
  // anything runs; the library is loaded before the harness points the
  // simulator's journal at this test's folder, so loading leaves no line there.
  LogCapture log;
  // The pairing defaults as on a fresh install, whatever the shell has set.
  ScopedEnv noListenAddr{"LISTEN_ADDR", std::nullopt};
  ScopedEnv noApplicationNo{"APPLICATION_NO", std::nullopt};
  ScopedEnv noListenPort{"LISTEN_PORT", std::nullopt};
  VelmoExt& ecr = sharedBinding();
  test::SimulatorHarness sim;
  TempDir dir;
  FakeClock clock;
  std::unique_ptr<Store> store;
  std::unique_ptr<Services> services;
};

}  // namespace velmo::testing
