#include "system/admin_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "base/text_conversion.h"
#include "log/log.h"
#include "system/code_quarantine.h"
#include "system/folder_access.h"
#include "system/volume_security.h"
#include "system/work_area.h"

const wchar_t kRepairPendingName[] = L"~repair.pending";
const wchar_t kStagingFolderName[] = L"~staging";
const wchar_t kCommitMarkName[] = L"~staging.commit";

namespace {

const char kLogSource[] = "system\\admin_folder.cpp";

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

// Owner and list of an open object; null when they cannot be read. Free
// with LocalFree.
PSECURITY_DESCRIPTOR DescriptorOf(HANDLE h) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return nullptr;
  return descriptor;
}

FolderControl ControlOf(HANDLE h) {
  PSECURITY_DESCRIPTOR descriptor = DescriptorOf(h);
  if (!descriptor) return FolderControl::kForeignOwner;
  FolderControl control = JudgeFolderSecurity(descriptor);
  LocalFree(descriptor);
  return control;
}

// The account this process runs as (kept to the process end).
PSID OwnUser() {
  static std::vector<BYTE>* user = [] {
    auto* sid = new std::vector<BYTE>;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::vector<BYTE> buffer(size);
      if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        PSID s = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        sid->assign(static_cast<BYTE*>(s), static_cast<BYTE*>(s) + GetLengthSid(s));
      }
      CloseHandle(token);
    }
    return sid;
  }();
  return user->empty() ? nullptr : user->data();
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

// Where owners tell nothing the account we run as stands for the
// administrator in the lists.
PSID TrustedOwnUser() { return SystemKeepsOwners() ? nullptr : OwnUser(); }

// Whether the folder's list lets anyone but administrators write, whoever
// owns it.
bool ListOpen(HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return true;
  bool open = AclLetsOthersWrite(dacl, TrustedOwnUser());
  LocalFree(descriptor);
  return open;
}

// Every existing folder from below the drive root down to the parent of
// `path`: none a link, each one only administrators can rename or replace.
// The first missing one ends the walk (what follows is made by us).
AdminFolderStatus CheckAncestors(const std::wstring& path, std::wstring* culprit) {
  const std::wstring root = path.substr(0, 3);
  HANDLE root_handle = CreateFileW(root.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (root_handle == INVALID_HANDLE_VALUE) {
    *culprit = root;
    return AdminFolderStatus::kCannotOpen;
  }
  PSECURITY_DESCRIPTOR parent = DescriptorOf(root_handle);
  CloseHandle(root_handle);
  const bool owners_tell = SystemKeepsOwners();
  AdminFolderStatus status = AdminFolderStatus::kHeld;
  for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    const std::wstring ancestor = path.substr(0, slash);
    HANDLE h = OpenNoFollow(ancestor, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        status = AdminFolderStatus::kCannotOpen;
        *culprit = ancestor;
      }
      break;
    }
    status = Inspect(h, ancestor, true);
    PSECURITY_DESCRIPTOR self = status == AdminFolderStatus::kHeld ? DescriptorOf(h) : nullptr;
    CloseHandle(h);
    if (status == AdminFolderStatus::kHeld &&
        !(self && parent && IsAncestorAdminOnly(self, parent, owners_tell, owners_tell ? nullptr : OwnUser())))
      status = AdminFolderStatus::kAncestorOpen;
    if (parent) LocalFree(parent);
    parent = self;
    if (status != AdminFolderStatus::kHeld) {
      *culprit = ancestor;
      break;
    }
  }
  if (parent) LocalFree(parent);
  return status;
}

// Makes the missing parents of `path` and `path` itself with the protected
// list. *made: this call made `path` (a folder someone put there meanwhile
// is not ours).
bool MakeFolder(const std::wstring& path, bool* made) {
  for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1)) {
    std::wstring parent = path.substr(0, slash);
    if (GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) CreateProtectedFolder(parent);
  }
  *made = CreateProtectedFolder(path);
  return *made || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool RepairPending(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW((path + L"\\" + kRepairPendingName).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES;
}

// Leaves the mark of a repair under way; a link or anything else in its
// place goes first (as itself).
bool WriteRepairPending(const std::wstring& path) {
  const std::wstring mark = path + L"\\" + kRepairPendingName;
  const DWORD attributes = GetFileAttributesW(mark.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryW(mark.c_str());
    else
      DeleteFileW(mark.c_str());
  }
  HANDLE h = CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

void RemoveRepairPending(const std::wstring& path) { DeleteFileW((path + L"\\" + kRepairPendingName).c_str()); }

// Everything in a folder that others could write until now: every entry's
// owner and list are reset (top down, so that nobody can add beneath what
// is already closed), links are removed as themselves, and all code goes
// to the quarantine. The caller has closed the folder's own list.
bool CleanOpenedTree(const std::wstring& path) {
  std::vector<TreeEntry> entries;
  if (!ListTree(path, &entries)) return false;
  bool ok = true;
  for (const TreeEntry& entry : entries) {
    if (entry.link) continue;  // removed by the quarantine below
    const std::wstring name = path + L"\\" + entry.relative;
    HANDLE h = CreateFileW((L"\\\\?\\" + name).c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    if (h == INVALID_HANDLE_VALUE) {
      ok = false;
      continue;
    }
    if (GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !SecureOpenEntry(h))
      ok = false;
    CloseHandle(h);
  }
  int moved = 0;
  if (!QuarantineCode(path, {}, NewQuarantineFolder(PrepareWorkArea()), &moved)) ok = false;
  SIMLOG_ALWAYS(kLogSource, "opened folder %s: %d entries reset, %d moved to the quarantine%s",
                WideToAnsi(path).c_str(), static_cast<int>(entries.size()), moved, ok ? "" : ", not all");
  return ok;
}

// One lock for the install folders' slot: the flow and the steps may ask
// from different threads.
struct InstallFolderSlot {
  InstallFolderSlot() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::unique_ptr<CAdminFolder> install;
  std::unique_ptr<CAdminFolder> engine;
  bool recorded = false;
};

InstallFolderSlot& Slot() {
  static InstallFolderSlot* slot = new InstallFolderSlot;  // lives to the process end
  return *slot;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return Lower(WithoutTrailingSlash(a)) == Lower(WithoutTrailingSlash(b));
}

bool HeldInPlace(const InstallFolderSlot& slot, const std::wstring& install_path) {
  return slot.install && slot.engine && SamePath(slot.install->path(), install_path) &&
         slot.install->StillInPlace() && slot.engine->StillInPlace();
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

bool IsAncestorAdminOnly(PSECURITY_DESCRIPTOR self, PSECURITY_DESCRIPTOR parent, bool owners_tell, PSID own_user) {
  if (!self || !parent) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (owners_tell && (!GetSecurityDescriptorOwner(self, &owner, &defaulted) || !IsAdministrativeOwner(owner)))
    return false;
  PSID trusted = owners_tell ? nullptr : own_user;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(self, &present, &dacl, &defaulted) || !present || !dacl) return false;
  if (AclGrantsOthersOnItself(dacl, kRenameRights, trusted)) return false;
  PACL parent_dacl = nullptr;
  if (!GetSecurityDescriptorDacl(parent, &present, &parent_dacl, &defaulted) || !present || !parent_dacl)
    return false;
  return !AclGrantsOthersOnItself(parent_dacl, kRenameChildRights, trusted);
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
    case AdminFolderStatus::kNotOurs: return "others may write it and it is not recorded as ours";
    case AdminFolderStatus::kAncestorOpen: return "a folder above it can be renamed by others";
    case AdminFolderStatus::kNoAccessLists: return "its drive stores no access lists";
  }
  return "";
}

std::unique_ptr<CAdminFolder> CAdminFolder::Hold(const std::wstring& given, bool create, AdminFolderStatus* status,
                                                 bool recorded, std::wstring* culprit) {
  const std::wstring path = WithoutTrailingSlash(given);
  std::wstring blamed = path;
  std::unique_ptr<CAdminFolder> held;
  *status = AdminFolderStatus::kCannotOpen;
  if (path.size() > 3 && path[1] == L':' && path[2] == L'\\') {
    if (JudgeVolumeOf(path) == VolumeVerdict::kNoAccessLists) {
      *status = AdminFolderStatus::kNoAccessLists;
    } else {
      *status = CheckAncestors(path, &blamed);
      if (*status == AdminFolderStatus::kHeld) {
        blamed = path;
        held = HoldChecked(path, create, recorded, status);
      }
    }
  }
  if (!held && culprit) *culprit = blamed;
  return held;
}

std::unique_ptr<CAdminFolder> CAdminFolder::HoldChecked(const std::wstring& path, bool create, bool recorded,
                                                        AdminFolderStatus* status) {
  bool made = false;
  if (create && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && !MakeFolder(path, &made)) {
    *status = AdminFolderStatus::kCannotOpen;
    return nullptr;
  }
  HANDLE h = OpenNoFollow(path, kHoldAccess);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    *status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? AdminFolderStatus::kMissing
                                                                              : AdminFolderStatus::kCannotOpen;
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
  folder->madeNow_ = made;
  *status = Inspect(h, path, true);
  if (*status != AdminFolderStatus::kHeld) return nullptr;
  const bool owners_tell = SystemKeepsOwners();
  FolderControl control = ControlOf(h);
  // Where owners tell nothing, nobody's folder is more ours than another's:
  // its list alone decides.
  if (control == FolderControl::kForeignOwner && !owners_tell)
    control = ListOpen(h) ? FolderControl::kAdminOpenList : FolderControl::kAdminOnly;
  switch (control) {
    case FolderControl::kForeignOwner:
      *status = AdminFolderStatus::kForeignOwner;
      return nullptr;
    case FolderControl::kAdminOnly:
      // A repair that a killed run left unfinished is finished now.
      if (!made && RepairPending(path)) {
        folder->foundOpen_ = true;
        if (!CleanOpenedTree(path)) {
          *status = AdminFolderStatus::kNotRepaired;
          return nullptr;
        }
      }
      return folder;
    case FolderControl::kAdminOpenList:
      break;
  }
  if (made || !recorded) {
    // Lists are rewritten only on folders the records name as ours.
    *status = made ? AdminFolderStatus::kNotRepaired : AdminFolderStatus::kNotOurs;
    return nullptr;
  }
  // An installation of ours that others could write: closed through the
  // handle we hold (nobody can add to it from then on), marked, then what
  // it holds is reset and its code put away.
  folder->foundOpen_ = true;
  SIMLOG_ALWAYS(kLogSource, "folder others could write, repaired: %s", WideToAnsi(path).c_str());
  if (!SecureOpenInstallFolder(h, path) || ListOpen(h) || !WriteRepairPending(path) || !CleanOpenedTree(path)) {
    *status = AdminFolderStatus::kNotRepaired;
    return nullptr;
  }
  return folder;
}

CAdminFolder::~CAdminFolder() { CloseHandle(handle_); }

bool CAdminFolder::StillInPlace() const { return Inspect(handle_, path_, true) == AdminFolderStatus::kHeld; }

std::wstring EngineFolderBeside(const std::wstring& install_path) {
  const std::wstring path = WithoutTrailingSlash(install_path);
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash) + L"\\ZODaziri";
}

AdminFolderStatus HoldInstallFolders(const std::wstring& install_path, bool create, std::wstring* refused,
                                     bool recorded) {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  if (HeldInPlace(slot, install_path)) {
    // What the first hold found (a repair, its untrusted contents) stays known.
    LeaveCriticalSection(&slot.lock);
    return AdminFolderStatus::kHeld;
  }
  slot.install.reset();
  slot.engine.reset();
  AdminFolderStatus status = AdminFolderStatus::kCannotOpen;
  std::wstring culprit;
  std::unique_ptr<CAdminFolder> install = CAdminFolder::Hold(install_path, create, &status, recorded, &culprit);
  std::unique_ptr<CAdminFolder> engine;
  if (install) {
    // The engine installer makes its own folder when it is missing; one
    // that is there already must be an administrator's as well. It holds
    // no staging folder: a repair of it is done once its code is away.
    engine = CAdminFolder::Hold(EngineFolderBeside(install_path), true, &status, recorded, &culprit);
    if (engine && engine->foundOpen()) RemoveRepairPending(engine->path());
  }
  if (!(install && engine) && refused) *refused = culprit.empty() ? install_path : culprit;
  if (install && engine) {
    slot.install = std::move(install);
    slot.engine = std::move(engine);
    slot.recorded = recorded;
  }
  LeaveCriticalSection(&slot.lock);
  return status;
}

bool InstallFoldersHeld(const std::wstring& install_path) {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  bool held = HeldInPlace(slot, install_path);
  LeaveCriticalSection(&slot.lock);
  return held;
}

InstallFolderFacts HeldInstallFolderFacts(const std::wstring& install_path) {
  InstallFolderSlot& slot = Slot();
  InstallFolderFacts facts;
  EnterCriticalSection(&slot.lock);
  if (HeldInPlace(slot, install_path)) {
    facts.held = true;
    facts.ours = slot.install->madeNow() || slot.recorded;
    facts.contentsTrusted = !slot.install->foundOpen();
  }
  LeaveCriticalSection(&slot.lock);
  return facts;
}

void InstallFolderRepairDone(const std::wstring& install_path) {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  if (HeldInPlace(slot, install_path) && slot.install->foundOpen()) RemoveRepairPending(slot.install->path());
  LeaveCriticalSection(&slot.lock);
}

void ReleaseInstallFolders() {
  InstallFolderSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  slot.install.reset();
  slot.engine.reset();
  slot.recorded = false;
  LeaveCriticalSection(&slot.lock);
}

bool OwnersTellWhoMade(const std::wstring& path) {
  return path.size() >= 3 && JudgeVolumeOf(path) == VolumeVerdict::kKeepsAccessLists && SystemKeepsOwners();
}
