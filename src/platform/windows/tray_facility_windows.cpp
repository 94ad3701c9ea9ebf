#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <thread>

#include "platform/tray_facility.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the icon's mouse events
constexpr UINT kQuitMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr std::size_t kIcoHeaderSize = 22;
const wchar_t kWindowClass[] = L"VelmoZel4SidecarTray";

struct MenuEntry {
  TrayItem id = 0;  // 0 for a separator
  std::wstring title;
  std::wstring tooltip;
  bool enabled = true;
};

// A hidden top-level window owns the icon and receives its mouse events. A
// message-only window would be simpler, but only top-level windows hear the
// "TaskbarCreated" broadcast that says Explorer restarted and forgot the icon.
class Win32Tray final : public TrayFacility {
 public:
  ~Win32Tray() override {
    if (icon_ != nullptr) DestroyIcon(icon_);
  }

  Status run(const TrayCallbacks& callbacks) override;
  void setIcon(const std::vector<std::uint8_t>& ico) override;
  void setTooltip(const std::string& text) override;
  TrayItem addMenuItem(const std::string& title, const std::string& tooltip) override;
  void addSeparator() override;
  void setTitle(TrayItem item, const std::string& title) override;
  void setItemTooltip(TrayItem item, const std::string& tooltip) override;
  void disable(TrayItem item) override { setEnabled(item, false); }
  void enable(TrayItem item) override { setEnabled(item, true); }
  void quit() override;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  NOTIFYICONDATAW iconData(UINT flags);
  void notify(DWORD action, UINT flags);
  void showMenu(HWND window);
  void setEnabled(TrayItem item, bool enabled);
  MenuEntry* entry(TrayItem item);

  std::mutex mu_;
  HWND window_ = nullptr;
  bool quitAsked_ = false;
  HICON icon_ = nullptr;
  std::wstring tooltip_;
  std::vector<MenuEntry> entries_;
  TrayItem nextId_ = 1;
  UINT taskbarCreated_ = 0;
  std::function<void(TrayItem)> clicked_;
};

LRESULT CALLBACK Win32Tray::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (tray == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return tray->handle(window, message, wParam, lParam);
}

LRESULT Win32Tray::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kIconMessage) {
    if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) showMenu(window);
    return 0;
  }
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    return 0;
  }
  switch (message) {
    case kQuitMessage:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

NOTIFYICONDATAW Win32Tray::iconData(UINT flags) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_ != nullptr ? icon_ : LoadIconW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */);
  lstrcpynW(data.szTip, tooltip_.c_str(), static_cast<int>(std::size(data.szTip)));
  return data;
}

// Called with mu_ held.
void Win32Tray::notify(DWORD action, UINT flags) {
  if (window_ == nullptr) return;
  NOTIFYICONDATAW data = iconData(flags);
  Shell_NotifyIconW(action, &data);
}

// The menu is built afresh for each click from the entries as they are now,
// so changes from other threads never touch a menu Windows is showing.
// Popup menus have no tooltips of their own; an item's tooltip is kept but
// not shown.
void Win32Tray::showMenu(HWND window) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  {
    std::lock_guard lock(mu_);
    for (const MenuEntry& e : entries_) {
      if (e.id == 0) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuW(menu, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(e.id),
                    e.title.c_str());
      }
    }
  }
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground the menu would not close when the user clicks
  // elsewhere; the empty message afterwards lets the next click open it again.
  SetForegroundWindow(window);
  int chosen = static_cast<int>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window,
                     nullptr));
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen != 0 && clicked_) clicked_(chosen);
}

Status Win32Tray::run(const TrayCallbacks& callbacks) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Status::Unavailable("the tray window class cannot be registered (error " + std::to_string(GetLastError()) + ")");
  }
  HWND window = CreateWindowExW(0, kWindowClass, L"Velmo ZEL4 Sidecar", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, this);
  if (window == nullptr) {
    return Status::Unavailable("the tray window cannot be created (error " + std::to_string(GetLastError()) + ")");
  }
  {
    std::lock_guard lock(mu_);
    window_ = window;
    clicked_ = callbacks.clicked;
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    notify(NIM_ADD, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    if (quitAsked_) PostMessageW(window, kQuitMessage, 0, 0);
  }
  std::thread ready([&callbacks] {
    if (callbacks.ready) callbacks.ready();
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(mu_);
    NOTIFYICONDATAW data = iconData(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    window_ = nullptr;
  }
  if (callbacks.exit) callbacks.exit();
  ready.join();
  return Status::OK();
}

void Win32Tray::setIcon(const std::vector<std::uint8_t>& ico) {
  if (ico.size() <= kIcoHeaderSize) return;
  // The ICO holds one PNG image; Windows builds an icon straight from it.
  auto* image = const_cast<PBYTE>(ico.data() + kIcoHeaderSize);
  HICON icon = CreateIconFromResourceEx(image, static_cast<DWORD>(ico.size() - kIcoHeaderSize), TRUE, 0x00030000, 32,
                                        32, LR_DEFAULTCOLOR);
  if (icon == nullptr) return;
  std::lock_guard lock(mu_);
  HICON old = icon_;
  icon_ = icon;
  notify(NIM_MODIFY, NIF_ICON);
  if (old != nullptr) DestroyIcon(old);
}

void Win32Tray::setTooltip(const std::string& text) {
  std::lock_guard lock(mu_);
  tooltip_ = toWide(text);
  notify(NIM_MODIFY, NIF_TIP);
}

TrayItem Win32Tray::addMenuItem(const std::string& title, const std::string& tooltip) {
  std::lock_guard lock(mu_);
  entries_.push_back({nextId_, toWide(title), toWide(tooltip), true});
  return nextId_++;
}

void Win32Tray::addSeparator() {
  std::lock_guard lock(mu_);
  entries_.push_back({});
}

MenuEntry* Win32Tray::entry(TrayItem item) {
  for (MenuEntry& e : entries_) {
    if (e.id == item && item != 0) return &e;
  }
  return nullptr;
}

void Win32Tray::setTitle(TrayItem item, const std::string& title) {
  std::lock_guard lock(mu_);
  if (MenuEntry* e = entry(item)) e->title = toWide(title);
}

void Win32Tray::setItemTooltip(TrayItem item, const std::string& tooltip) {
  std::lock_guard lock(mu_);
  if (MenuEntry* e = entry(item)) e->tooltip = toWide(tooltip);
}

void Win32Tray::setEnabled(TrayItem item, bool enabled) {
  std::lock_guard lock(mu_);
  if (MenuEntry* e = entry(item)) e->enabled = enabled;
}

// The icon goes at once, not when the loop gets to it: a caller that ends the
// process right after would otherwise leave a dead icon behind until the
// mouse passes over it.
void Win32Tray::quit() {
  std::lock_guard lock(mu_);
  quitAsked_ = true;
  if (window_ == nullptr) return;
  NOTIFYICONDATAW data = iconData(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  PostMessageW(window_, kQuitMessage, 0, 0);
}

}  // namespace

std::unique_ptr<TrayFacility> localTrayFacility() { return std::make_unique<Win32Tray>(); }

}  // namespace velmo::platform
