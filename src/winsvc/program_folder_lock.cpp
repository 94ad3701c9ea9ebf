/*
 * Makes the program folder writable only by administrators before a service is installed from it,
 * and says why when it cannot. lockProgramFolder works in a fixed order: it refuses a folder with
 * foreign entries, locks it, narrows the key files again, then reads access entries back and looks
 * for other writers. A refusal after the lock does not undo the lock; the caller learns only that
 * the service must not be installed.
 */
#include "winsvc/program_folder_lock.h"

#include <system_error>

#include "config/config.h"
#include "logging/logger.h"
#include "platform/utf8_path.h"
#include "winsvc/key_file.h"
#include "winsvc/program_folder_contents.h"
#include "winsvc/service_commands.h"

namespace velmo {
namespace {

// Closes the messages built by refused. The refusal of a folder with foreign entries uses
// kNotAlone instead, because there the remedy is to move the program.
constexpr const char* kWhatToDo =
    "a service that runs as LocalSystem is installed only from a folder other users cannot change: put the program "
    "in a folder of its own on an NTFS drive (for example C:\\Program Files\\Velmo ZEL4 Sidecar) and run setup "
    "there as administrator";

// Locking the folder would take its other files from whoever owns them.
constexpr const char* kNotAlone =
    "the folder is made writable only by administrators, so the service is installed only from a folder that holds "
    "the program alone (its package's files, the maker's driver libraries and what the program writes): move the "
    "program into a folder of its own (for example C:\\Program Files\\Velmo ZEL4 Sidecar) and run setup there as "
    "administrator; nothing was changed";

// why continues the sentence after the folder's path, so it begins with a verb, as in "cannot be
// checked (...)".
Status refused(const std::filesystem::path& folder, const std::string& why) {
  return Status::Unavailable("the program folder " + platform::pathToUtf8(folder) + " " + why + "; " + kWhatToDo);
}

// The folder itself, then everything below it.
std::vector<std::filesystem::path> folderTree(const std::filesystem::path& folder) {
  // The iterator yields only what lies below the folder, so the folder itself goes in first.
  std::vector<std::filesystem::path> paths{folder};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.push_back(it->path());
  }
  return paths;
}

// The lock hands every file the folder's read for users, the key's files too.
Status restrictKeyFiles(platform::FileAccess& access, const std::filesystem::path& folder) {
  for (const char* name : kKeyFileNames) {
    std::error_code ec;
    // A name that is not there is skipped: a folder without a .env can still be locked.
    if (!std::filesystem::exists(folder / name, ec)) continue;
    if (Status restricted = access.restrictFileToAdministrators(folder / name); !restricted.ok()) {
      return refused(folder, "was locked, but its key file " + platform::pathToUtf8(folder / name) +
                                 " could not be made readable only by administrators (" + restricted.message() + ")");
    }
  }
  return Status::OK();
}

}  // namespace

Status lockProgramFolder(platform::FileAccess& access, const std::filesystem::path& folder) {
  // The pairing file's place is derived from the program's path. firstForeignEntry needs it so
  // that a pairing file inside the folder does not count as foreign.
  const std::filesystem::path pairingFile = pairingFilePath(folder / kProgramFileName);
  // This must stay ahead of the lock, because kNotAlone promises that nothing was changed.
  if (std::optional<std::filesystem::path> foreign = firstForeignEntry(folder, pairingFile)) {
    return Status::Unavailable("the program folder " + platform::pathToUtf8(folder) + " also holds " +
                               platform::pathToUtf8(*foreign) + ", which is not the sidecar's; " + kNotAlone);
  }
  if (Status locked = access.lockFolderToAdministrators(folder); !locked.ok()) {
    return refused(folder, "cannot be made writable only by administrators (" + locked.message() + ")");
  }
  if (Status restricted = restrictKeyFiles(access, folder); !restricted.ok()) return restricted;
  const std::string runningAccount = access.currentAccount();
  for (const std::filesystem::path& path : folderTree(folder)) {
    // The entries are read from the system again, so the result does not rest on the lock's own
    // OK. Entries that cannot be read are a refusal too.
    Result<std::vector<platform::AccessEntry>> entries = access.entries(path);
    if (!entries.ok()) return refused(folder, "cannot be checked (" + entries.status().message() + ")");
    std::vector<std::string> writers = platform::otherWriters(*entries, runningAccount);
    // One other writer is enough to refuse, so only the first is named, with the path where it was
    // found.
    if (!writers.empty()) {
      return refused(folder, "still lets " + writers.front() + " change " + platform::pathToUtf8(path));
    }
  }
  logf("[SETUP] program folder %s: inherited access removed; only Administrators and SYSTEM may change it and "
       "what is in it, users may read and run",
       platform::pathToUtf8(folder).c_str());
  return Status::OK();
}

}  // namespace velmo
