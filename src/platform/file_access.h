#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "status.h"

namespace velmo::platform {

// Well-known accounts, as security identifiers in their text form.
inline constexpr const char* kLocalSystemSid = "S-1-5-18";
inline constexpr const char* kAdministratorsSid = "S-1-5-32-544";
inline constexpr const char* kEveryoneSid = "S-1-1-0";

// Access rights that let the holder change a file or folder, or what is in
// it: write, append (add a file or subfolder), delete, delete a child, change
// the access list or the owner, and the generic forms of these.
inline constexpr std::uint32_t kChangeRights =
    0x0002 | 0x0004 | 0x0040 | 0x00010000 | 0x00040000 | 0x00080000 | 0x40000000 | 0x10000000;

// One entry of an access list that applies to the file or folder itself.
struct AccessEntry {
  std::string trustee;  // security identifier, "S-1-5-32-545"
  bool allows = true;   // false: the entry denies
  std::uint32_t rights = 0;
};

// Who may do what with the program's files.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // The folder and everything below it: owned by Administrators, full
  // control for Administrators and SYSTEM, read and run for Users, nothing
  // inherited from above, every entry below reset to inherit just that.
  virtual Status lockFolderToAdministrators(const std::filesystem::path& folder) = 0;
  // The file: read and changed only by Administrators and SYSTEM.
  virtual Status restrictFileToAdministrators(const std::filesystem::path& file) = 0;
  // The entries of the access list that apply to the path itself; the
  // owner, who may always change that list, comes first as an entry that
  // allows it. Elsewhere the same read of the owner and the mode bits: root
  // stands as Administrators, another owner as its user id, others who may
  // write as Everyone (S-1-1-0), a group that may write as "group <gid>".
  virtual Result<std::vector<AccessEntry>> entries(const std::filesystem::path& path) = 0;
  // The account this process runs as.
  virtual std::string currentAccount() = 0;
};

// Windows' access lists; elsewhere the permission bits (owner only for a key
// file) and a refusal to lock a folder, which only Windows needs.
FileAccess& localFileAccess();

// The accounts besides Administrators and SYSTEM that the entries let change
// the file or folder. The running account counts as an administrator: it is
// the one the program runs as, which may change its own files anyway.
std::vector<std::string> otherWriters(const std::vector<AccessEntry>& entries, const std::string& runningAccount);

// A program that runs as SYSTEM (or root) and loads or trusts a file runs
// whatever anyone who may change it puts there, or in its place through its
// folder. Fails when anyone but Administrators, SYSTEM and the running
// account may change the file's folder or the file itself, naming the folder
// or file and one such account; what does not exist (yet) passes.
Status checkOnlyAdministratorsMayChange(FileAccess& access, const std::filesystem::path& file);

}  // namespace velmo::platform
