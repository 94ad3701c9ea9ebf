/*
 * Converts between UTF-8 text and filesystem paths through UTF-16, the form a path natively holds
 * on Windows.
 */
#include "platform/utf8_path.h"

#include "platform/windows/wide_text.h"

namespace velmo::platform {

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(toWide(std::string(text)));
}

std::string pathToUtf8(const std::filesystem::path& path) { return fromWide(path.native()); }

}  // namespace velmo::platform
