/*
 * Looks up Windows' text for an error number and trims its end.
 */
#include "platform/windows/system_message.h"

#include "platform/windows/wide_text.h"

namespace velmo::platform {

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // Windows allocates the buffer, so LocalFree must release it. No arguments are passed, so
  // placeholders such as %1 have to stay as they are.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length != 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // A number without a text, say 99999, gives "error 99999".
  if (text.empty()) return "error " + std::to_string(code);
  return fromWide(text);
}

}  // namespace velmo::platform
