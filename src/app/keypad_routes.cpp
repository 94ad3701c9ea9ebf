/*
 * Runs the keypad lock or unlock and turns its outcome into JSON through one shared helper.
 */
#include "app/keypad_routes.h"

#include <httplib.h>

#include "app/http/http_reply.h"
#include "app/replies.h"

namespace velmo {
namespace {

// A value in failure means the operation failed and answers 502; otherwise locked echoes the
// requested state, not one read back.
void lockReply(httplib::Response& answer, const std::optional<SaleResult>& failure, bool locked) {
  if (failure) {
    writeJSON(answer, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["locked"] = locked;
  body["success"] = true;
  writeJSON(answer, 200, body);
}

}  // namespace

void handleLock(KeypadLock& keypad, httplib::Response& answer) { lockReply(answer, keypad.lock(), true); }

void handleUnlock(KeypadLock& keypad, httplib::Response& answer) { lockReply(answer, keypad.unlock(), false); }

}  // namespace velmo
