#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <httplib.h>

#include "app/http/front_door.h"
#include "status.h"

namespace velmo {

// The listening socket's options: exclusive use of the port, no Nagle delay.
void configureListener(httplib::Server& server);

// Binds ":" + port on every interface (dual-stack where IPv6 exists).
Status bindAllInterfaces(httplib::Server& server, int port);

// Makes a ready server, routes and all. A server whose listening ended cannot
// listen again, so each listening gets a new one.
using OpenFrontDoor = std::function<std::unique_ptr<FrontDoor>()>;

// Listens on every interface until close(). A failed accept that lost only
// one connection (a client that reset before it was taken, a short shortage
// of memory or handles) ends the HTTP library's listening; the port is then
// bound again at once, by a new server.
class Listener {
 public:
  Listener(OpenFrontDoor open, int port);

  // Blocks while listening. OK after close(); otherwise why listening
  // stopped, with open connections left as they are.
  Status run();
  void close();

 private:
  Status listenOnce();

  OpenFrontDoor open_;
  int port_;
  std::mutex mu_;
  bool closed_ = false;
  std::unique_ptr<FrontDoor> current_;
  // Servers whose listening ended while their workers may still be serving;
  // each is let go once they are done.
  std::vector<std::unique_ptr<FrontDoor>> retired_;
};

}  // namespace velmo
