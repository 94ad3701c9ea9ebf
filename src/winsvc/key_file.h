#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "status.h"

namespace velmo {

inline constexpr const char* kKeySetting = "VELMO_ZEL4_BRIDGE_API_KEY";

// The files of the program folder that may hold the key: the .env, its next
// text while it is written, and the copy an installer keeps until it is done.
inline constexpr const char* kKeyFileNames[] = {".env", ".env.new", ".env.previous"};

// The .env text with newLine in place of the first line that `replaces`
// picks (its byte-order mark and line end kept; later such lines dropped),
// or added at the end; every other line kept as it stands. No text: the new
// line alone.
std::string textWithLine(const std::optional<std::string>& existing, const std::string& newLine,
                         const std::function<bool(std::string_view)>& replaces);

// The .env text with the key set: every other line kept as it stands, the
// first line that sets the key as the program's reader sees it (also behind
// "export ", also in other letter case: Windows' variable names are) replaced
// (later ones dropped, so no old key can come back), or the key line added at
// the end. No text: the key line alone.
std::string textWithKey(const std::optional<std::string>& existing, const std::string& key);

// textWithKey, read back with the program's own reader: the text, or the
// failure that names the line the reader would stop at (it then skips the
// whole file, the key with it) or says that the key would read back as
// another. file names the file in the failure.
Result<std::string> checkedTextWithKey(const std::filesystem::path& file, const std::optional<std::string>& existing,
                                       const std::string& key);

// The folder's .env as it is, or none when there is no such file; a file
// that is there but cannot be read is a failure.
Result<std::optional<std::string>> readKeyFile(const std::filesystem::path& folder);

// Sets the key in the folder's .env, checked as checkedTextWithKey does. The
// new text is flushed to the disk beside the old file, created readable only
// by Administrators and SYSTEM, and moved over it, so a crash leaves the old
// file or the new one, never half of one. The path written on success.
Result<std::filesystem::path> writeKeyFile(const std::filesystem::path& folder, const std::string& key);

}  // namespace velmo
