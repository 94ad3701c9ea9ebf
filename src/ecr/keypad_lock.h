#pragma once

namespace velmo {

class Handler;

// Starts the keypad lock keeper on a worker of its own. The worker lives as
// long as the process, so the handler must too.
void startLockKeeper(Handler& handler);

}  // namespace velmo
