#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/dotenv.h"
#include "status.h"

namespace velmo {

inline constexpr const char* kKeySetting = "VELMO_ZEL4_BRIDGE_API_KEY";

// A key anyone could guess in a few tries protects nothing: a new key has at
// least this many characters. A key already in force is still taken as it is.
inline constexpr std::size_t kShortestNewKey = 16;

// Whether the key may be set as a new one: the failure says why not (a line
// break, which the file could not hold, or fewer than kShortestNewKey
// characters).
Status checkNewKey(const std::string& key);

// The files of the program folder that may hold the key: the .env, its next
// text while it is written, and the copy an installer keeps until it is done.
inline constexpr const char* kKeyFileNames[] = {kDotEnvFileName, ".env.new", ".env.previous"};

// The folder's .env, where the key is kept.
std::filesystem::path keyFilePath(const std::filesystem::path& folder);

// The .env text with NAME=value in place of the first line that sets the
// name as the program's reader sees it (setsDotEnvVariable: also behind
// "export ", also in other letter case; its byte-order mark and line end
// kept; later such lines dropped, so no old value can come back), or added
// at the end; every other line kept as it stands. No text: the new line
// alone.
std::string textWithSetting(const std::optional<std::string>& existing, std::string_view name,
                            const std::string& value);

// The .env text with the key set (textWithSetting).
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
