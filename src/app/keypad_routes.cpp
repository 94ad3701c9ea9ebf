#include <httplib.h>

#include "app/handler.h"
#include "app/http/http_reply.h"
#include "app/replies.h"

namespace velmo {
namespace {

void lockReply(Res& w, const std::optional<SaleResult>& failure, bool locked) {
  if (failure) {
    writeJSON(w, 502, toJson(*failure));
    return;
  }
  nlohmann::ordered_json body;
  body["locked"] = locked;
  body["success"] = true;
  writeJSON(w, 200, body);
}

}  // namespace

// Any method: the tray calls these with a plain GET.
void Handler::handleLock(const Req&, Res& w) { lockReply(w, keypad_.lock(), true); }

void Handler::handleUnlock(const Req&, Res& w) { lockReply(w, keypad_.unlock(), false); }

}  // namespace velmo
