#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_access.h"
#include "status.h"

namespace velmo {

// The accounts besides Administrators and SYSTEM that the entries let change
// the file or folder (platform::otherWriters). The account running this
// command counts as an administrator: setup and install need administrator
// rights, and the service manager refuses them otherwise.
using platform::otherWriters;

// The service runs as LocalSystem from the program folder: whoever can
// change the program, the driver library or .env there runs code as SYSTEM.
// So the folder and everything in it become writable only by Administrators
// and SYSTEM (users keep read and run), the files that may hold the key are
// made readable by administrators alone again at once (the lock gives them
// the folder's read for users), and the result is read back, the folder and
// every entry below it. A folder that holds more than the program
// (program_folder_contents.h) is refused before anything is changed. The
// failure says what is wrong and what to do; the service must then not be
// installed.
Status lockProgramFolder(platform::FileAccess& access, const std::filesystem::path& folder);

}  // namespace velmo
