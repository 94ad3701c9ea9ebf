/*
 * Converts text between UTF-8, the OEM code page and UTF-16, with UTF-16 as the middle step from
 * OEM to UTF-8.
 */
#include <windows.h>

#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

std::wstring wideFrom(UINT codePage, const std::string& text) {
  // The API treats a zero length as an error, so empty text never gets there.
  if (text.empty()) return {};
  // With no output buffer the call only returns the length needed, without a terminator because
  // the input length is explicit.
  int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

std::wstring toWide(const std::string& text) { return wideFrom(CP_UTF8, text); }

std::string fromWide(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr, nullptr);
  return narrow;
}

std::string fromOemCodePage(const std::string& text) { return fromWide(wideFrom(CP_OEMCP, text)); }

}  // namespace velmo::platform
