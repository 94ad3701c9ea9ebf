#pragma once

#include <functional>

#include "config/config.h"

namespace velmo {

struct BuiltServer {
  // Serves until the listener fails (a fatal line) or drain was called.
  std::function<void()> run;
  // Stops the work beside the requests and closes the pairing store.
  std::function<void()> close;
  // For a stop: takes no more connections, stops the keypad keeper and the
  // keyed-sale upkeep, waits for the register operation under way (a sale, a
  // report, a pairing) and those queued behind it to end and their answers
  // to go out, then keeps any other from starting. A sale is never cut in the
  // middle, so its receipt and its answer belong together.
  std::function<void()> drain;
};

// Opens the pairing store, loads the driver library, restores a stored
// pairing, applies the keypad lock, starts the lock keeper and the keyed-sale
// upkeep, and registers every route, all as the configuration says.
BuiltServer buildServer(const Config& config);

}  // namespace velmo
