#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "status.h"

namespace velmo {

inline constexpr const char* kKeySetting = "VELMO_ZEL4_BRIDGE_API_KEY";

// The .env text with the key set: every other line kept as it stands, the
// first line that sets the key replaced (later ones dropped, so no old key
// can come back), or the key line added at the end. No text: the key line
// alone.
std::string textWithKey(const std::optional<std::string>& existing, const std::string& key);

// Sets the key in the folder's .env. The new text is written beside the old
// file and moved over it, so a crash leaves the old file or the new one,
// never half of one. The path written on success.
Result<std::filesystem::path> writeKeyFile(const std::filesystem::path& folder, const std::string& key);

}  // namespace velmo
