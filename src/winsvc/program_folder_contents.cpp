#include "winsvc/program_folder_contents.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "config/config.h"
#include "logging/log_setup.h"
#include "platform/utf8_path.h"
#include "winsvc/installer_steps.h"
#include "winsvc/key_file.h"
#include "winsvc/service_commands.h"
#include "winsvc/tray_port_file.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

std::string folded(const fs::path& name) {
  std::string text = platform::pathToUtf8(name);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Windows never lists a file's streams ("Zone.Identifier", the download
// mark); wine lists them as files "<name>:<stream>" beside it. A stream is
// judged as the file it belongs to.
fs::path fileOf(const fs::path& entry) {
  const std::string name = platform::pathToUtf8(entry.filename());
  return platform::pathFromUtf8(name.substr(0, name.find(':')));
}

bool sameName(const fs::path& name, const std::string& expected) { return folded(name) == folded(expected); }

bool isDriverLibrary(const fs::path& file) { return folded(fileOf(file).extension()) == ".dll"; }

bool isPackageOrWrittenFile(const fs::path& name) {
  const std::string program = kProgramFileName;
  const std::string log = kLogFileName;
  for (const std::string& own :
       {program, program + kKeptAsideSuffix, std::string("setup.bat"), std::string("uninstall.bat"),
        std::string("README.txt"), std::string(".env.example"), std::string(kTrayPortFile),
        std::string(kTrayPortFile) + ".new", log, log + ".1"}) {
    if (sameName(name, own)) return true;
  }
  return std::any_of(std::begin(kKeyFileNames), std::end(kKeyFileNames),
                     [&](const char* key) { return sameName(name, key); });
}

bool isPairingFile(const fs::path& entry, const fs::path& pairingFile) {
  const std::string path = folded(entry);
  const std::string pairing = folded(pairingFile);
  return path == pairing || path == pairing + "-journal";
}

// A folder of the maker's holds driver libraries only, at any depth.
bool isLibraryOrFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && (entry.is_directory(ec) || isDriverLibrary(entry.path()));
}

// The package's licenses folder holds the licences' texts.
bool isLicenceText(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && entry.is_regular_file(ec) && folded(fileOf(entry.path()).extension()) == ".txt";
}

// The first entry below the folder, at any depth, that does not belong; the
// folder itself when it cannot be read whole.
std::optional<fs::path> firstEntryNot(const fs::path& folder, bool (*belongs)(const fs::directory_entry&)) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!belongs(*it)) return it->path();
  }
  if (ec) return folder;
  return std::nullopt;
}

std::optional<fs::path> foreignIn(const fs::directory_entry& entry, const fs::path& pairingFile) {
  const fs::path& path = entry.path();
  const fs::path name = fileOf(path);
  std::error_code ec;
  if (entry.is_symlink(ec)) return path;
  if (isPairingFile(path, pairingFile)) return std::nullopt;
  if (entry.is_directory(ec)) {
    if (sameName(name, kDataFolderName)) return std::nullopt;
    if (sameName(name, "licenses")) return firstEntryNot(path, isLicenceText);
    return firstEntryNot(path, isLibraryOrFolder);
  }
  if (isPackageOrWrittenFile(name) || isDriverLibrary(name)) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> firstForeignEntry(const fs::path& folder, const fs::path& pairingFile) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); it != fs::directory_iterator(); it.increment(ec)) {
    if (std::optional<fs::path> foreign = foreignIn(*it, pairingFile)) return foreign;
  }
  if (ec) return folder;
  return std::nullopt;
}

}  // namespace velmo
