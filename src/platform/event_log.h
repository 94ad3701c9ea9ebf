#pragma once

#include <filesystem>
#include <string>

#include "status.h"

namespace velmo::platform {

enum class EventKind { kInformation, kWarning, kError };

// The source the program's entries appear under in the Application log.
inline constexpr const char* kEventSource = "Velmo ZEL4 Sidecar";

// Adds one entry to the system's Application log under kEventSource. Where
// there is no such log, or it cannot be reached, nothing happens: the line
// is in the program's own log already.
void reportEvent(EventKind kind, const std::string& text);

// Registers kEventSource with the program file that holds its message text,
// so the Event Viewer shows each entry's text as written; and removes it.
Status registerEventSource(const std::filesystem::path& messageFile);
Status unregisterEventSource();

}  // namespace velmo::platform
