#include "platform/tray_facility.h"

namespace velmo::platform {
namespace {

// There is no notification area to put an icon in: run says so and the rest
// does nothing.
class NoTray final : public TrayFacility {
 public:
  Status run(const TrayCallbacks&) override {
    return Status::Unavailable("no notification area on this system: a tray icon needs Windows");
  }
  void setIcon(const std::vector<std::uint8_t>&) override {}
  void setTooltip(const std::string&) override {}
  TrayItem addMenuItem(const std::string&, const std::string&) override { return next_++; }
  void addSeparator() override {}
  void setTitle(TrayItem, const std::string&) override {}
  void setItemTooltip(TrayItem, const std::string&) override {}
  void disable(TrayItem) override {}
  void enable(TrayItem) override {}
  void quit() override {}

 private:
  TrayItem next_ = 1;
};

}  // namespace

std::unique_ptr<TrayFacility> localTrayFacility() { return std::make_unique<NoTray>(); }

}  // namespace velmo::platform
