/*
 * Decides whether a file and its folder can be changed only by accounts that count as
 * administrators. The check reads each path's access list through the FileAccess it is given, and
 * otherWriters reduces that list to the accounts that should not be there. The first such account
 * ends the check and is named in the failure.
 */
#include "platform/file_access.h"

#include <algorithm>
#include <system_error>

#include "platform/utf8_path.h"

namespace velmo::platform {
namespace {

// Without the empty test, an unknown running account would match an entry whose trustee is empty
// too.
bool mayChange(const std::string& trustee, const std::string& runningAccount) {
  return trustee == kLocalSystemSid || trustee == kAdministratorsSid ||
         (!runningAccount.empty() && trustee == runningAccount);
}

}  // namespace

std::vector<std::string> otherWriters(const std::vector<AccessEntry>& entries, const std::string& runningAccount) {
  std::vector<std::string> writers;
  for (const AccessEntry& entry : entries) {
    // Any one change right is enough: 0x0001 leaves 0 and is skipped, 0x0003 leaves 0x0002 and
    // counts. Denials are skipped, never subtracted from what another entry allows.
    if (!entry.allows || (entry.rights & kChangeRights) == 0) continue;
    if (mayChange(entry.trustee, runningAccount)) continue;
    if (std::find(writers.begin(), writers.end(), entry.trustee) == writers.end()) writers.push_back(entry.trustee);
  }
  return writers;
}

Status checkOnlyAdministratorsMayChange(FileAccess& access, const std::filesystem::path& file) {
  for (const std::filesystem::path& path : {file.parent_path(), file}) {
    std::error_code ec;
    // A bare name such as "a.txt" has an empty parent path, so only the file is checked.
    if (path.empty() || !std::filesystem::exists(path, ec)) continue;
    Result<std::vector<AccessEntry>> entries = access.entries(path);
    if (!entries.ok()) {
      return Status::Unavailable(pathToUtf8(path) + " cannot be checked (" + entries.status().message() + ")");
    }
    std::vector<std::string> writers = otherWriters(*entries, access.currentAccount());
    if (!writers.empty()) {
      return Status::Unavailable(pathToUtf8(path) + " may be changed by " + writers.front() +
                                 ", not only by administrators");
    }
  }
  return Status::OK();
}

}  // namespace velmo::platform
