#include "system/folder_access.h"

#include <windows.h>
#include <aclapi.h>
#include <vector>

#include "log/log.h"
#include "system/sys_info.h"

namespace {

const char kLogSource[] = "system\\folder_access.cpp";

bool IsFolder(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

struct AccessRule {
  WELL_KNOWN_SID_TYPE group;
  DWORD rights;
  ACCESS_MODE mode;
};

// Merges one entry per rule into `current` (may be null). Groups whose
// identifier cannot be made are left out; with no entry at all there is no list.
bool MergeRules(PACL current, const AccessRule* rules, size_t count, PACL* merged) {
  *merged = nullptr;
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
    entry.grfInheritance = rules[i].mode == REVOKE_ACCESS ? NO_INHERITANCE : SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids.back().data());
    entries.push_back(entry);
  }
  if (entries.empty()) return false;
  return SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), current, merged) ==
         ERROR_SUCCESS;
}

bool ApplyRules(const std::wstring& folder, const AccessRule* rules, size_t count) {
  if (folder.empty() || !IsFolder(folder)) return false;
  PACL current = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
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

const AccessRule kGrantRules[] = {
    {WinWorldSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinUsersSid, FILE_ALL_ACCESS, GRANT_ACCESS},
};

// Users get their rights set (not added to), and explicit entries for
// Everyone are dropped, so that a folder opened up by an earlier
// installation is closed again.
const AccessRule kSecureRules[] = {
    {WinBuiltinAdministratorsSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinLocalSystemSid, FILE_ALL_ACCESS, GRANT_ACCESS},
    {WinBuiltinUsersSid, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, SET_ACCESS},
    {WinWorldSid, 0, REVOKE_ACCESS},
};

}  // namespace

bool GrantFolderAccess(const std::wstring& folder) {
  return ApplyRules(folder, kGrantRules, ARRAYSIZE(kGrantRules));
}

bool SecureInstallFolder(const std::wstring& folder) {
  return ApplyRules(folder, kSecureRules, ARRAYSIZE(kSecureRules));
}

PACL MergeGrantEntries(PACL current) {
  PACL merged = nullptr;
  return MergeRules(current, kGrantRules, ARRAYSIZE(kGrantRules), &merged) ? merged : nullptr;
}

PACL MergeSecureEntries(PACL current) {
  PACL merged = nullptr;
  return MergeRules(current, kSecureRules, ARRAYSIZE(kSecureRules), &merged) ? merged : nullptr;
}

bool EnsureInstallFolderSecurity(const std::wstring& folder) {
  int version = GetOsVersionCode();
  if (version < kOsWin7) {
    SIMLOG_ALWAYS(kLogSource, "OSVersion low:%d", version);
    return false;
  }
  bool ok = SecureInstallFolder(folder);
  SIMLOG_ALWAYS(kLogSource, "%s", ok ? "Ensure File Security Successful" : "Ensure File Security Failed");
  return ok;
}
