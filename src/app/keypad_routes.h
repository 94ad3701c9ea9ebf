#pragma once

#include "ecr/keypad_lock.h"

namespace httplib {
struct Response;
}  // namespace httplib

namespace velmo {

// "/api/lock" and "/api/unlock", for any method: the tray calls them with a
// plain GET.
void handleLock(KeypadLock& keypad, httplib::Response& answer);
void handleUnlock(KeypadLock& keypad, httplib::Response& answer);

}  // namespace velmo
