#include "platform/utf8_path.h"

namespace velmo::platform {

// POSIX paths are bytes; the program's bytes are UTF-8 already.
std::filesystem::path pathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace velmo::platform
