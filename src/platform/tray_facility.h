#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "status.h"

namespace velmo::platform {

// One entry of the tray icon's menu, as addMenuItem handed it out.
using TrayItem = int;

struct TrayCallbacks {
  // Once the icon exists, on a thread of its own: the menu is built here.
  std::function<void()> ready;
  // After quit, before run returns.
  std::function<void()> exit;
  // A menu item was chosen. Called on the user-interface thread, so it must
  // not block: it hands the click on and says whether it was taken (a click
  // while the menu's owner is busy may be dropped).
  std::function<bool(TrayItem)> clicked;
};

// An icon in the notification area with a popup menu of items and
// separators. Every operation may be called from any thread.
class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Shows the icon and serves it on the calling thread until quit. A failure
  // when there is no notification area to show it in.
  virtual Status run(const TrayCallbacks& callbacks) = 0;
  // The picture, as the bytes of an ICO file.
  virtual void setIcon(const std::vector<std::uint8_t>& ico) = 0;
  virtual void setTooltip(const std::string& text) = 0;
  virtual TrayItem addMenuItem(const std::string& title, const std::string& tooltip) = 0;
  virtual void addSeparator() = 0;
  virtual void setTitle(TrayItem item, const std::string& title) = 0;
  virtual void setItemTooltip(TrayItem item, const std::string& tooltip) = 0;
  virtual void disable(TrayItem item) = 0;
  virtual void enable(TrayItem item) = 0;
  // Removes the icon and makes run return.
  virtual void quit() = 0;
};

// The notification area of this system.
std::unique_ptr<TrayFacility> localTrayFacility();

}  // namespace velmo::platform
