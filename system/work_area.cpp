#include "system/work_area.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>
#include <sddl.h>

#include "system/file_util.h"
#include "system/folder_access.h"
#include "system/safe_delete.h"

namespace {

// Owner Administrators; full control for Administrators and SYSTEM, handed
// down to everything inside; nothing inherited from the parent.
const wchar_t kWorkAreaSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
const wchar_t kWorkAreaSddlNoOwner[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
const int kAttempts = 3;

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(known);
  return sid && CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

enum class Found {
  kNothing,
  kSound,
  kOpenFolder,  // a plain folder whose owner or list is not ours
  kOther,       // a link, a file, or something we may not look at
};

// Looks at what holds the name, through a handle that does not follow links.
Found Inspect(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::kNothing : Found::kOther;
  }
  Found found = Found::kOther;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(h, &info) && ClassifyEntry(info.dwFileAttributes) == EntryKind::kFolder) {
    found = Found::kOpenFolder;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      if (IsSoundWorkAreaSecurity(descriptor)) found = Found::kSound;
      LocalFree(descriptor);
    }
  }
  CloseHandle(h);
  return found;
}

// Moves whatever holds the name out of the way and deletes it as far as
// that is safe (links are unlinked, never followed).
bool MoveAside(const std::wstring& path) {
  std::wstring aside = path + L".aside" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                       std::to_wstring(GetTickCount());
  if (!MoveFileExW(path.c_str(), aside.c_str(), 0)) return false;
  if (!DeleteTreeNoFollow(aside, true)) DeleteFileW(aside.c_str());
  return true;
}

std::wstring PrepareLocked(const std::wstring& path);

bool CreateProtected(const std::wstring& path) {
  return CreateFolderWithSecurity(path, kWorkAreaSddl, kWorkAreaSddlNoOwner);
}

// Whether the volume keeps the lists we set: a probe folder made protected
// must read back protected. Where it does not (a volume without security),
// replacing the work area would gain nothing.
bool VolumeKeepsAccessLists(const std::wstring& path) {
  static volatile LONG counter = 0;
  std::wstring probe = path + L".probe" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                       std::to_wstring(InterlockedIncrement(&counter));
  if (!CreateProtected(probe)) return true;
  bool kept = Inspect(probe) == Found::kSound;
  RemoveDirectoryW(probe.c_str());
  return kept;
}

}  // namespace

bool IsSoundWorkAreaSecurity(PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return false;
  if (!IsWellKnown(owner, WinBuiltinAdministratorsSid) && !IsWellKnown(owner, WinLocalSystemSid)) return false;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl) return false;
  return !AclLetsOthersWrite(dacl);
}

std::wstring PrepareWorkAreaAt(const std::wstring& path) {
  if (path.empty()) return std::wstring();
  // One look at a time: threads that prepare it together (children started
  // at once) must not take each other's fresh folder for a planted one.
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;  // lives to the process end
    InitializeCriticalSection(cs);
    return cs;
  }();
  EnterCriticalSection(lock);
  std::wstring prepared = PrepareLocked(path);
  LeaveCriticalSection(lock);
  return prepared;
}

namespace {

std::wstring PrepareLocked(const std::wstring& path) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Found found = Inspect(path);
    if (found == Found::kSound) return path;
    if (found == Found::kOpenFolder && !VolumeKeepsAccessLists(path)) return path;
    if (found != Found::kNothing && !MoveAside(path)) return std::wstring();
    if (CreateProtected(path)) return path;
  }
  return std::wstring();
}

}  // namespace

std::wstring PrepareWorkArea() {
  std::wstring base = GetSpecialFolderPath(CSIDL_COMMON_APPDATA, true);
  if (base.empty()) return std::wstring();
  return PrepareWorkAreaAt(base + L"\\PlovexDownloader");
}
