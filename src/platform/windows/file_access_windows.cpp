/*
 * Locks folders and files down to administrators and reads back who may do what with a path. The
 * locking methods turn a fixed descriptor text into an access list and apply it; the reading
 * method lists the owner and the entries as SID texts with raw access masks. Memory that Windows
 * allocates is held by a small guard until the call using it is over.
 */
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "platform/file_access.h"
#include "platform/utf8_path.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace velmo::platform {
namespace {

// P: nothing inherited from the folders above. OICI: files and folders below
// inherit the entry. 0x1200a9: read, list and run.
constexpr const wchar_t* kLockedFolder = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const wchar_t* kAdministratorsOnlyFile = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Frees what Windows allocated with LocalAlloc on every way out of a scope. It must outlive each
// pointer into that block, such as an access list or owner SID.
struct LocalMemory {
  HLOCAL value = nullptr;
  ~LocalMemory() {
    if (value != nullptr) LocalFree(value);
  }
};

Status failure(const std::filesystem::path& path, DWORD code) {
  return Status::IOError(pathToUtf8(path) + ": " + systemMessage(code));
}

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  // An unreadable SID becomes "?", so its entry still shows up in the list instead of vanishing.
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string result = fromWide(text);
  LocalFree(text);
  return result;
}

// The access list of an access description written in the descriptor
// language; it lives as long as holder.
Result<PACL> aclOf(const wchar_t* description, LocalMemory& holder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(description, SDDL_REVISION_1, &descriptor, nullptr)) {
    return Status::IOError(systemMessage(GetLastError()));
  }
  // The access list points into the descriptor, so the holder takes the whole block and the list
  // itself is never freed separately.
  holder.value = descriptor;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted);
  return acl;
}

class WindowsFileAccess final : public FileAccess {
 public:
  Status lockFolderToAdministrators(const std::filesystem::path& folder) override {
    LocalMemory holder;
    Result<PACL> acl = aclOf(kLockedFolder, holder);
    if (!acl.ok()) return acl.status();
    // The owner may always change the access list, so Administrators own
    // everything too: files a cashier copied in would stay theirs otherwise.
    LocalMemory ownerHolder;
    PSID administrators = nullptr;
    if (!ConvertStringSidToSidW(L"BA", &administrators)) return failure(folder, GetLastError());
    ownerHolder.value = administrators;
    std::wstring path = folder.wstring();
    // Resets the folder and everything below it. The FALSE drops explicit entries on the children,
    // leaving them with what they inherit from this folder.
    DWORD code = TreeResetNamedSecurityInfoW(
        path.data(), SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, administrators,
        nullptr, *acl, nullptr, FALSE, nullptr, ProgressInvokeNever, nullptr);
    return code == ERROR_SUCCESS ? Status::OK() : failure(folder, code);
  }

  Status restrictFileToAdministrators(const std::filesystem::path& file) override {
    LocalMemory holder;
    Result<PACL> acl = aclOf(kAdministratorsOnlyFile, holder);
    if (!acl.ok()) return acl.status();
    std::wstring path = file.wstring();
    // Only the bare list is passed on, not the descriptor's P flag, so the PROTECTED flag here is
    // what stops inheritance from the folder. The owner stays as it is.
    DWORD code = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, *acl, nullptr);
    return code == ERROR_SUCCESS ? Status::OK() : failure(file, code);
  }

  // Entries keep the order of the access list, after one for the owner. Allow and deny entries are
  // reported separately and not combined into effective rights.
  Result<std::vector<AccessEntry>> entries(const std::filesystem::path& target) override {
    PACL dacl = nullptr;
    PSID owner = nullptr;
    LocalMemory descriptor;
    // The owner and list pointers refer into the returned descriptor, which must stay alive until
    // the loop below has turned them into text.
    DWORD code = GetNamedSecurityInfoW(target.wstring().c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                       nullptr, &descriptor.value);
    if (code != ERROR_SUCCESS) return failure(target, code);
    // No access list at all lets everyone do everything.
    if (dacl == nullptr) return std::vector<AccessEntry>{{kEveryoneSid, true, kChangeRights}};
    std::vector<AccessEntry> found;
    // The owner may change the access list whatever it says.
    if (owner != nullptr) found.push_back({sidText(owner), true, WRITE_DAC});
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      ACE_HEADER* header = nullptr;
      if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for the entries below only
      if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
        auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The SID is stored inline at the end of the entry, so the address of its first field is
        // the SID itself.
        found.push_back({sidText(&ace->SidStart), true, ace->Mask});
      } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
        auto* ace = reinterpret_cast<ACCESS_DENIED_ACE*>(header);
        found.push_back({sidText(&ace->SidStart), false, ace->Mask});
      }
    }
    return found;
  }

  std::string currentAccount() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    // The SID follows the structure in the same buffer; a SID takes at most 68 bytes, so 256 are
    // enough for both.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    std::string account;
    // If the query fails the account stays empty, the same answer as when the token cannot be
    // opened.
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
      account = sidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    }
    CloseHandle(token);
    return account;
  }
};

}  // namespace

FileAccess& localFileAccess() {
  static WindowsFileAccess access;
  return access;
}

}  // namespace velmo::platform
