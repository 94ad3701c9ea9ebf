#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray_facility.h"
#include "support/journal.h"

namespace velmo::testing {

// A tray facility that records every call, keeps the menu as a user would see
// it, and delivers clicks the way the real one does.
class ScriptedTray final : public platform::TrayFacility {
 public:
  struct Entry {
    platform::TrayItem id = 0;  // 0: separator
    std::string title;
    std::string tooltip;
    bool enabled = true;
  };

  Journal calls;

  // run fails as on a system without a notification area.
  void withoutNotificationArea() { noArea_ = true; }

  Status run(const platform::TrayCallbacks& callbacks) override {
    calls.add("run");
    if (noArea_) return Status::Unavailable("no notification area here");
    {
      std::lock_guard lock(mu_);
      callbacks_ = callbacks;
    }
    callbacks.ready();
    calls.add("ready done");
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return quit_; });
    }
    callbacks.exit();
    return Status::OK();
  }
  void setIcon(const std::vector<std::uint8_t>& ico) override {
    calls.add("icon " + std::to_string(ico.size()) + " bytes");
  }
  void setTooltip(const std::string& text) override {
    calls.add("tooltip " + text);
    std::lock_guard lock(mu_);
    tooltip_ = text;
  }
  platform::TrayItem addMenuItem(const std::string& title, const std::string& tooltip) override {
    calls.add("item " + title + " | " + tooltip);
    std::lock_guard lock(mu_);
    platform::TrayItem id = static_cast<platform::TrayItem>(entries_.size()) + 100;
    entries_.push_back({id, title, tooltip, true});
    return id;
  }
  void addSeparator() override {
    calls.add("separator");
    std::lock_guard lock(mu_);
    entries_.push_back({});
  }
  void setTitle(platform::TrayItem item, const std::string& title) override {
    calls.add("title " + titleOf(item) + " -> " + title);
    std::lock_guard lock(mu_);
    entry(item).title = title;
  }
  void setItemTooltip(platform::TrayItem item, const std::string& tooltip) override {
    calls.add("item tooltip " + titleOf(item) + " -> " + tooltip);
    std::lock_guard lock(mu_);
    entry(item).tooltip = tooltip;
  }
  void disable(platform::TrayItem item) override {
    calls.add("disable " + titleOf(item));
    std::lock_guard lock(mu_);
    entry(item).enabled = false;
  }
  void enable(platform::TrayItem item) override {
    calls.add("enable " + titleOf(item));
    std::lock_guard lock(mu_);
    entry(item).enabled = true;
  }
  void quit() override {
    calls.add("quit");
    std::lock_guard lock(mu_);
    quit_ = true;
    changed_.notify_all();
  }

  // The menu as shown: "title | tooltip", "(disabled) title | tooltip", "---".
  std::vector<std::string> menu() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> rows;
    for (const Entry& e : entries_) {
      if (e.id == 0) {
        rows.push_back("---");
      } else {
        rows.push_back((e.enabled ? "" : "(disabled) ") + e.title + " | " + e.tooltip);
      }
    }
    return rows;
  }

  std::string tooltip() const {
    std::lock_guard lock(mu_);
    return tooltip_;
  }

  // The n-th item (from 1, separators not counted), as the menu tables number them.
  platform::TrayItem item(int n) const {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_) {
      if (e.id != 0 && --n == 0) return e.id;
    }
    return -1;
  }

  // Delivers one click; false when the tray's owner did not take it.
  bool clickOnce(platform::TrayItem item) {
    std::function<bool(platform::TrayItem)> clicked;
    {
      std::lock_guard lock(mu_);
      clicked = callbacks_.clicked;
    }
    return clicked && clicked(item);
  }

  // Clicks until the owner takes it, as a user clicks again on a menu that
  // seemed not to react.
  bool click(platform::TrayItem item) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!clickOnce(item)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  Entry& entry(platform::TrayItem item) {
    for (Entry& e : entries_) {
      if (e.id == item && item != 0) return e;
    }
    none_ = {};
    return none_;
  }
  std::string titleOf(platform::TrayItem item) {
    std::lock_guard lock(mu_);
    return entry(item).title;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  platform::TrayCallbacks callbacks_;
  std::vector<Entry> entries_;
  Entry none_;
  std::string tooltip_;
  bool quit_ = false;
  bool noArea_ = false;
};

}  // namespace velmo::testing
