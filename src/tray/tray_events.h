#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/tray_facility.h"

namespace velmo {

// What the event thread of a tray handles, one at a time: menu clicks and,
// in monitor mode, the ticker's ticks.
struct TrayEvent {
  enum class Kind { kClick, kTick, kClosed };
  Kind kind = Kind::kClosed;
  platform::TrayItem item = 0;
};

class TrayEvents {
 public:
  // A click reaches the event thread only while it waits for one; a click
  // during an action (a service start takes seconds) is dropped, so a user
  // who clicks twice does not get the action twice. False when dropped.
  bool click(platform::TrayItem item);
  // Room for one tick: a tick while one is waiting is dropped, so ticks
  // never pile up behind a long action.
  void tick();
  // Makes next return kClosed from now on.
  void close();

  TrayEvent next();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool waiting_ = false;
  std::optional<platform::TrayItem> click_;
  bool tickWaiting_ = false;
  bool closed_ = false;
};

}  // namespace velmo
