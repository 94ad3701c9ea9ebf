/*
 * Hands clicks and ticks from other threads to one event thread, which blocks in next until
 * something arrives; mu_ guards all the state.
 */
#include "tray/tray_events.h"

namespace velmo {

bool TrayEvents::click(platform::TrayItem item) {
  std::lock_guard lock(mu_);
  if (!waiting_ || click_ || closed_) return false;
  click_ = item;
  changed_.notify_all();
  return true;
}

void TrayEvents::tick() {
  std::lock_guard lock(mu_);
  tickWaiting_ = true;
  changed_.notify_all();
}

void TrayEvents::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

TrayEvent TrayEvents::next() {
  std::unique_lock lock(mu_);
  waiting_ = true;
  changed_.wait(lock, [this] { return closed_ || click_ || tickWaiting_; });
  waiting_ = false;
  if (closed_) return {};
  // A click goes before a waiting tick, which stays set for the following call.
  if (click_) {
    TrayEvent event{TrayEvent::Kind::kClick, *click_};
    click_.reset();
    return event;
  }
  tickWaiting_ = false;
  return {TrayEvent::Kind::kTick, 0};
}

}  // namespace velmo
