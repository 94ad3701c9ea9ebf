#pragma once

#include <filesystem>
#include <optional>

namespace velmo {

// The lock rewrites the owner and access list of the whole program folder:
// started from Downloads or the Desktop, it would take a user's own files
// from them. So a folder is locked only when it holds the program alone:
//   - the package's files (the program, setup.bat, uninstall.bat, README.txt,
//     .env.example, the licenses folder),
//   - what the program and its installers write (.env and its next text and
//     kept-aside copies, tray.env, the log and its older file, the program's
//     kept-aside copy, the data folder, the pairing file where it is set),
//   - the maker's driver libraries (.dll files, beside the program or in
//     folders that hold only such libraries).
// Names compare as Windows compares them, without regard to case. The first
// entry below the folder that is none of these, if any.
std::optional<std::filesystem::path> firstForeignEntry(const std::filesystem::path& folder,
                                                       const std::filesystem::path& pairingFile);

}  // namespace velmo
