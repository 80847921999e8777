/*
 * Reads, builds and applies access lists for the installation folder. MergeRules turns a table of
 * well-known groups and rights into entries merged into an existing list. The grant table widens
 * access. The secure table, applied as a protected list with Administrators as owner, leaves
 * everyone but Administrators and System with read and execute only. The Acl* functions judge an
 * existing list entry by entry, and ProtectInstallFolder secures the folder only when it is not
 * already protected and closed to other writers.
 */
#include "system/folder_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <vector>

#include "base/file_kind.h"
#include "log/log.h"
#include "system/sys_info.h"

namespace {

const char kLogSource[] = "system\\folder_access.cpp";

struct AccessRule {
  WELL_KNOWN_SID_TYPE group;
  DWORD rights;
  ACCESS_MODE mode;
};

// Merges one entry per rule into `current` (may be null). Groups whose
// identifier cannot be made are left out; with no entry at all there is no list.
bool MergeRules(PACL current, const AccessRule* rules, size_t count, PACL* merged) {
  *merged = nullptr;
  // Each entry's trustee points into a SID buffer kept here, so these buffers must live until
  // SetEntriesInAclW has copied them.
  std::vector<std::vector<BYTE>> sids;
  std::vector<EXPLICIT_ACCESSW> entries;
  sids.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);  // 68 bytes
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(rules[i].group, nullptr, sid.data(), &size)) continue;
    sids.push_back(std::move(sid));
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = rules[i].rights;
    entry.grfAccessMode = rules[i].mode;
    // Granted rights are inherited by subfolders and files; a revocation applies to the folder
    // alone.
    entry.grfInheritance = rules[i].mode == REVOKE_ACCESS ? NO_INHERITANCE : SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids.back().data());
    entries.push_back(entry);
  }
  if (entries.empty()) return false;
  // SetEntriesInAclW allocates the merged list, and the caller frees it with LocalFree. A null
  // current list yields just the new entries.
  return SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), current, merged) ==
         ERROR_SUCCESS;
}

bool ApplyRules(const std::wstring& folder, const AccessRule* rules, size_t count) {
  if (folder.empty() || !IsFolder(folder)) return false;
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // current points into descriptor, so descriptor is freed only after the merge has read it.
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &current, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool ok = false;
  PACL merged = nullptr;
  if (MergeRules(current, rules, count, &merged)) {
    ok = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION, nullptr, nullptr, merged,
                               nullptr) == ERROR_SUCCESS;
  }
  if (merged) LocalFree(merged);
  LocalFree(descriptor);
  return ok;
}

// Everyone, Administrators and Users all get full access, inherited down the tree.
const AccessRule kGrantRules[] = {
    {WinWorldSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinUsersSid, FILE_ALL_ACCESS, GRANT_ACCESS},
};

// Administrators and System get full access; Users may only read and run.
const AccessRule kSecureRules[] = {
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinLocalSystemSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, GRANT_ACCESS},
};

// Rights that let a holder change what an elevated process later runs.
const DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                           FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool IsTrustedWriter(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinBuiltinAdministratorsSid, WinLocalSystemSid}) {
    BYTE known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(known);
    if (CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known)) return true;
  }
  return false;
}

// TrustedInstaller, the service that owns the system's own files.
const wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// TrustedInstaller is accepted here on top of Administrators and System.
bool IsAdministrative(PSID sid) {
  if (IsTrustedWriter(sid)) return true;
  PSID known = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstallerSid, &known)) return false;
  bool same = EqualSid(sid, known) != FALSE;
  LocalFree(known);
  return same;
}

bool IsProtected(PSECURITY_DESCRIPTOR descriptor) {
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED);
}

}  // namespace

// A null list grants everyone everything and so counts as open. Denied and audit entries never
// widen access and are skipped, and any entry kind other than a plain allow is treated as open.
// With the secure table, Users hold FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, which shares no bit
// with kWriteRights, so the result is false.
bool AclLetsOthersWrite(PACL acl, PSID also_trusted) {
  if (!acl) return true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) return true;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;  // kinds we do not judge
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if ((ace->Mask & kWriteRights) && !IsTrustedWriter(&ace->SidStart) &&
        !(also_trusted && EqualSid(&ace->SidStart, also_trusted)))
      return true;
  }
  return false;
}

// Differs from AclLetsOthersWrite in two ways. Inherit-only entries are ignored because they do
// not apply to the object itself, and TrustedInstaller counts as administrative. Only bits in
// rights are looked at.
bool AclGrantsOthersOnItself(PACL acl, DWORD rights, PSID also_trusted) {
  if (!acl) return true;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(acl, i, reinterpret_cast<void**>(&header))) return true;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE) continue;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what it holds, not for itself
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    if ((ace->Mask & rights) && !IsAdministrative(&ace->SidStart) &&
        !(also_trusted && EqualSid(&ace->SidStart, also_trusted)))
      return true;
  }
  return false;
}

bool SecureOpenEntry(HANDLE entry_handle) {
  PACL acl = BuildInstallFolderAcl();
  if (!acl) return false;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  // Setting Administrators as owner may fail, and its result is not checked; only the list decides
  // the return value. The protected flag drops entries inherited from the parent.
  SetSecurityInfo(entry_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr, nullptr);
  bool ok = SetSecurityInfo(entry_handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  LocalFree(acl);
  return ok;
}

// Built from a null list, so it holds only the secure table's entries; null when no entry could be
// made. The caller frees it with LocalFree.
PACL BuildInstallFolderAcl() {
  PACL built = nullptr;
  return MergeRules(nullptr, kSecureRules, ARRAYSIZE(kSecureRules), &built) ? built : nullptr;
}

bool GrantFolderAccess(const std::wstring& folder) {
  return ApplyRules(folder, kGrantRules, ARRAYSIZE(kGrantRules));
}

bool SecureOpenInstallFolder(HANDLE folder_handle, const std::wstring& folder) {
  PACL acl = BuildInstallFolderAcl();
  if (!acl) return false;
  BYTE admins[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(admins);
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size);
  // The owner keeps the right to change the list: it must be Administrators.
  SetSecurityInfo(folder_handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, admins, nullptr, nullptr, nullptr);
  bool ok = SetSecurityInfo(folder_handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  // The same again by name, which also hands the inherited entries down to
  // what the folder already holds; the open handle keeps the name ours.
  if (ok)
    SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT,
                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                          nullptr);
  LocalFree(acl);
  return ok;
}

bool SecureInstallFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  // No delete sharing: the folder cannot be renamed or swapped while we work.
  HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info = {};
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, so the reparse attribute test sees it and
  // the folder is refused. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at
  // all.
  bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && SecureOpenInstallFolder(h, folder);
  CloseHandle(h);
  return ok;
}

bool ProtectInstallFolder(const std::wstring& folder) {
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool sound = false;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                            nullptr, &descriptor) == ERROR_SUCCESS) {
    // Sound means a protected list that lets no one outside Administrators and System write. An
    // unreadable list is treated as unsound and secured.
    sound = IsProtected(descriptor) && !AclLetsOthersWrite(current);
    LocalFree(descriptor);
  }
  if (sound) return true;
  bool ok = SecureInstallFolder(folder);
  SIMLOG_ALWAYS(kLogSource, "%s", ok ? "install folder protected" : "install folder could not be protected");
  return ok;
}

bool CreateFolderWithSecurity(const std::wstring& path, const wchar_t* sddl, const wchar_t* sddl_without_owner) {
  // The full text is tried first; only a refused owner (ERROR_INVALID_OWNER) moves on to the text
  // without owner. Text that cannot be parsed is skipped.
  for (const wchar_t* text : {sddl, sddl_without_owner}) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor, nullptr))
      continue;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), descriptor, FALSE};
    BOOL made = CreateDirectoryW(path.c_str(), &sa);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (made) return true;
    // Another name took its place, or anything but a refused owner: stop.
    if (error != ERROR_INVALID_OWNER) {
      // The creation error is set again so the caller reads it, whatever the freeing did.
      SetLastError(error);
      return false;
    }
  }
  return false;
}

// Returns the merged list for the caller to free, or null.
PACL MergeGrantEntries(PACL current) {
  PACL merged = nullptr;
  return MergeRules(current, kGrantRules, ARRAYSIZE(kGrantRules), &merged) ? merged : nullptr;
}

bool EnsureInstallFolderSecurity(const std::wstring& folder) {
  int version = GetOsVersionCode();
  // Systems older than Windows 7 are refused with a log line and left untouched.
  if (version < kOsWin7) {
    SIMLOG_ALWAYS(kLogSource, "OSVersion low:%d", version);
    return false;
  }
  bool ok = SecureInstallFolder(folder);
  SIMLOG_ALWAYS(kLogSource, "%s", ok ? "Ensure File Security Successful" : "Ensure File Security Failed");
  return ok;
}
