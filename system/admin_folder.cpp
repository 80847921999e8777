#include "system/admin_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "system/folder_access.h"
#include "system/work_area.h"

namespace {

// TrustedInstaller, the service that owns the system's own files.
const wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The install folder's protected list (as BuildInstallFolderAcl) with
// Administrators as owner: made so in one step, never open in between.
const wchar_t kProtectedFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
const wchar_t kProtectedFolderSddlNoOwner[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(known);
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

bool IsTrustedInstaller(PSID sid) {
  PSID known = nullptr;
  if (!ConvertStringSidToSidW(kTrustedInstallerSid, &known)) return false;
  bool same = EqualSid(sid, known) != FALSE;
  LocalFree(known);
  return same;
}

bool IsAdministrativeOwner(PSID owner) {
  return owner && IsValidSid(owner) &&
         (IsWellKnown(owner, WinBuiltinAdministratorsSid) || IsWellKnown(owner, WinLocalSystemSid) ||
          IsTrustedInstaller(owner));
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// The name the handle's object has, without the "\\?\" prefix.
std::wstring FinalPathOf(HANDLE h) {
  std::vector<wchar_t> buffer(MAX_PATH + 8);
  DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buffer.size()) return std::wstring();
  std::wstring path(buffer.data(), n);
  if (path.compare(0, 4, L"\\\\?\\") == 0) path = path.substr(4);
  return path;
}

// The long form of a path as given (8.3 names spelled out); links are not
// resolved, which is the point of comparing it with the handle's name.
std::wstring LongFormOf(const std::wstring& path) {
  std::vector<wchar_t> buffer(MAX_PATH + 8);
  DWORD n = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  return n == 0 || n >= buffer.size() ? path : std::wstring(buffer.data(), n);
}

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Opens what holds the name without following a link. Access: enough to read
// and repair the list; sharing: no delete, so the name stays ours.
HANDLE OpenNoFollow(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FolderControl ControlOf(HANDLE h) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return FolderControl::kForeignOwner;
  FolderControl control = JudgeFolderSecurity(descriptor);
  LocalFree(descriptor);
  return control;
}

// Makes the missing parents of `path` (ordinary folders: what they hold is
// checked on its own) and `path` itself with the protected list.
bool MakeFolder(const std::wstring& path) {
  for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    std::wstring parent = path.substr(0, slash);
    if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(parent.c_str(), nullptr);
  }
  return CreateProtectedFolder(path) || GetLastError() == ERROR_ALREADY_EXISTS;
}

const DWORD kHoldAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// An object reached by its own name: no link at it or above it.
bool ReachedByItsName(HANDLE h, const std::wstring& path) {
  std::wstring final_path = FinalPathOf(h);
  return !final_path.empty() && Lower(WithoutTrailingSlash(final_path)) == Lower(WithoutTrailingSlash(LongFormOf(path)));
}

AdminFolderStatus Inspect(HANDLE h, const std::wstring& path, bool want_folder) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(h, &info)) return AdminFolderStatus::kCannotOpen;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return AdminFolderStatus::kLink;
  if (want_folder != ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) return AdminFolderStatus::kNotAFolder;
  if (!ReachedByItsName(h, path)) return AdminFolderStatus::kLink;
  return AdminFolderStatus::kHeld;
}

// Whether this system keeps the owner we give a folder: a folder made in the
// protected work area (where nobody else can swap it) with Administrators as
// owner must read back so. Asked once.
bool SystemKeepsOwners() {
  static const bool kept = [] {
    const std::wstring area = PrepareWorkArea();
    if (area.empty()) return true;  // cannot tell: judge owners
    const std::wstring probe = area + L"\\owner-probe" + std::to_wstring(GetCurrentProcessId());
    RemoveDirectoryW(probe.c_str());
    if (!CreateProtectedFolder(probe)) return true;
    HANDLE h = OpenNoFollow(probe, READ_CONTROL | FILE_READ_ATTRIBUTES);
    bool admin_owned = false;
    if (h != INVALID_HANDLE_VALUE) {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      PSID owner = nullptr;
      if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) == ERROR_SUCCESS) {
        admin_owned = IsAdministrativeOwner(owner);
        LocalFree(descriptor);
      }
      CloseHandle(h);
    }
    RemoveDirectoryW(probe.c_str());
    return admin_owned;
  }();
  return kept;
}

// Whether owners on the volume of `path` say who made a folder: the volume
// keeps access lists (FAT does not: anyone may write there anyway) and the
// system keeps the owners we set.
bool OwnersTell(const std::wstring& path) {
  const std::wstring root = path.substr(0, 3);
  DWORD flags = 0;
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      !(flags & FILE_PERSISTENT_ACLS))
    return false;
  return SystemKeepsOwners();
}

// One lock for the install folders' slot: the flow and the steps may ask
// from different threads.
struct InstallFolderSlot {
  InstallFolderSlot() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::unique_ptr<CAdminFolder> install;
  std::unique_ptr<CAdminFolder> engine;
};

InstallFolderSlot& Slot() {
  static InstallFolderSlot* slot = new InstallFolderSlot;  // lives to the process end
  return *slot;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return Lower(WithoutTrailingSlash(a)) == Lower(WithoutTrailingSlash(b));
}

}  // namespace

bool CreateProtectedFolder(const std::wstring& path) {
  return CreateFolderWithSecurity(path, kProtectedFolderSddl, kProtectedFolderSddlNoOwner);
}

FolderControl JudgeFolderSecurity(PSECURITY_DESCRIPTOR descriptor) {
  if (!descriptor) return FolderControl::kForeignOwner;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || !IsAdministrativeOwner(owner))
    return FolderControl::kForeignOwner;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl)
    return FolderControl::kAdminOpenList;  // no list grants everyone everything
  return AclLetsOthersWrite(dacl) ? FolderControl::kAdminOpenList : FolderControl::kAdminOnly;
}

const char* AdminFolderStatusText(AdminFolderStatus status) {
  switch (status) {
    case AdminFolderStatus::kHeld: return "held";
    case AdminFolderStatus::kMissing: return "missing";
    case AdminFolderStatus::kForeignOwner: return "owned by another account";
    case AdminFolderStatus::kLink: return "a link or reached through one";
    case AdminFolderStatus::kNotAFolder: return "not a folder";
    case AdminFolderStatus::kNotRepaired: return "its open list could not be closed";
    case AdminFolderStatus::kCannotOpen: return "cannot be made or opened";
  }
  return "";
}

std::unique_ptr<CAdminFolder> CAdminFolder::Hold(const std::wstring& given, bool create, AdminFolderStatus* status) {
  const std::wstring path = WithoutTrailingSlash(given);
  *status = AdminFolderStatus::kCannotOpen;
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return nullptr;
  if (create && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && !MakeFolder(path)) return nullptr;
  HANDLE h = OpenNoFollow(path, kHoldAccess);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) *status = AdminFolderStatus::kMissing;
    // A folder whose list keeps even administrators from changing it is
    // nobody's of ours: say whose it is where that can be read.
    HANDLE look = error == ERROR_ACCESS_DENIED ? OpenNoFollow(path, READ_CONTROL | FILE_READ_ATTRIBUTES)
                                               : INVALID_HANDLE_VALUE;
    if (look != INVALID_HANDLE_VALUE) {
      if (ControlOf(look) == FolderControl::kForeignOwner) *status = AdminFolderStatus::kForeignOwner;
      CloseHandle(look);
    }
    return nullptr;
  }
  std::unique_ptr<CAdminFolder> folder(new CAdminFolder(path, h));
  *status = Inspect(h, path, true);
  if (*status != AdminFolderStatus::kHeld) return nullptr;
  switch (ControlOf(h)) {
    case FolderControl::kAdminOnly:
      return folder;
    case FolderControl::kForeignOwner:
      // Where owners are not kept they tell nothing, and nobody's folder is
      // safer than another's: the folder is used as it is.
      if (!OwnersTell(path)) return folder;
      *status = AdminFolderStatus::kForeignOwner;
      return nullptr;
    case FolderControl::kAdminOpenList:
      break;
  }
  // An administrator's folder that others may write: closed through the
  // handle we hold, then handed down by name to what it holds.
  if (!SecureOpenInstallFolder(h, path) || ControlOf(h) != FolderControl::kAdminOnly) {
    *status = AdminFolderStatus::kNotRepaired;
    return nullptr;
  }
  return folder;
}

CAdminFolder::~CAdminFolder() { CloseHandle(handle_); }

bool CAdminFolder::StillInPlace() const { return Inspect(handle_, path_, true) == AdminFolderStatus::kHeld; }

bool IsAdminControlledProgram(const std::wstring& tool) {
  size_t slash = tool.rfind(L'\\');
  if (slash == std::wstring::npos || slash < 3) return false;
  const std::wstring folder = tool.substr(0, slash);
  size_t up = folder.rfind(L'\\');
  // The tool's folder and the one above it (the product's), then the file.
  std::vector<std::pair<std::wstring, bool>> steps;
  if (up != std::wstring::npos && up >= 3) steps.push_back({folder.substr(0, up), true});
  steps.push_back({folder, true});
  steps.push_back({tool, false});
  std::vector<HANDLE> held;  // kept open until every step is judged
  bool ok = true;
  for (const auto& step : steps) {
    HANDLE h = OpenNoFollow(step.first, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
      ok = false;
      break;
    }
    held.push_back(h);
    FolderControl control = ControlOf(h);
    if (control == FolderControl::kForeignOwner && !OwnersTell(step.first)) control = FolderControl::kAdminOnly;
    if (Inspect(h, step.first, step.second) != AdminFolderStatus::kHeld || control != FolderControl::kAdminOnly) {
      ok = false;
      break;
    }
  }
  for (HANDLE h : held) CloseHandle(h);
  return ok;
}

std::wstring EngineFolderBeside(const std::wstring& install_path) {
  const std::wstring path = WithoutTrailingSlash(install_path);
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash) + L"\\ZODaziri";
}

AdminFolderStatus HoldInstallFolders(const std::wstring& install_path, bool create, std::wstring* refused) {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  slot.install.reset();
  slot.engine.reset();
  AdminFolderStatus status = AdminFolderStatus::kCannotOpen;
  std::unique_ptr<CAdminFolder> install = CAdminFolder::Hold(install_path, create, &status);
  std::unique_ptr<CAdminFolder> engine;
  if (install) {
    // The engine installer makes its own folder when it is missing; one
    // that is there already must be an administrator's as well.
    const std::wstring engine_path = EngineFolderBeside(install_path);
    engine = CAdminFolder::Hold(engine_path, true, &status);
    if (!engine && refused) *refused = engine_path;
  } else if (refused) {
    *refused = install_path;
  }
  if (install && engine) {
    slot.install = std::move(install);
    slot.engine = std::move(engine);
  }
  LeaveCriticalSection(&slot.lock);
  return status;
}

bool InstallFoldersHeld(const std::wstring& install_path) {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  bool held = slot.install && slot.engine && SamePath(slot.install->path(), install_path) &&
              slot.install->StillInPlace() && slot.engine->StillInPlace();
  LeaveCriticalSection(&slot.lock);
  return held;
}

void ReleaseInstallFolders() {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  slot.install.reset();
  slot.engine.reset();
  LeaveCriticalSection(&slot.lock);
}

bool OwnersTellWhoMade(const std::wstring& path) { return path.size() >= 3 && OwnersTell(path); }
