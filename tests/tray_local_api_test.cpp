// The trays' requests to the program's own API carry no key.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <httplib.h>

#include "tray/local_api.h"

namespace velmo {
namespace {

TEST(TrayLocalApi, GetCarriesThePathAndNoKey) {
  httplib::Server server;
  std::string path;
  // Starts as true, so the final check passes only if the handler ran and found no such header.
  bool authorization = true;
  server.Get(R"(/api/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    path = request.path;
    authorization = request.has_header("Authorization");
    response.set_content("{}", "application/json");
  });
  // The system picks a free port, so parallel runs do not collide.
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  server.wait_until_ready();

  getWithoutKey("http://127.0.0.1:" + std::to_string(port), "/api/unlock");

  server.stop();
  // The handler writes path and authorization on a server thread; they are read only after the
  // join.
  serving.join();
  EXPECT_EQ(path, "/api/unlock");
  EXPECT_FALSE(authorization);
}

}  // namespace
}  // namespace velmo
