// Folders the elevated installation writes into and runs programs from: the
// install folder and the engine's folder beside it. Such a folder is used
// only when an administrator controls it and every folder above it:
// - its volume stores access lists (not FAT or exFAT, where anyone may
//   change anything);
// - every folder above it (below the drive root) can be renamed or replaced
//   by administrators only; missing ones are made with the protected list;
// - it is made by us now with the protected list, or found owned by
//   Administrators, SYSTEM or TrustedInstaller with a list that lets nobody
//   else write. A found folder whose list lets others write is repaired only
//   when the product's records name it (an installation of ours that the
//   earlier program left open): its list, the lists of everything in it are
//   reset, links in it are removed and the code in it goes to the quarantine
//   (system/code_quarantine.h). Its contents are not trusted for the rest of
//   the run. Anyone else's folder is refused: its owner could have planted
//   programs in it, or change them at any time.
//
// From the check until the records are written the folder stays open
// without delete sharing, so that nobody can rename it (or, while it holds
// something, its parents) away and put another folder in its place, and it
// must be reached by its own name, not through a link.
#pragma once
#include <windows.h>
#include <memory>
#include <string>

// What a folder's owner and list say.
enum class FolderControl {
  kAdminOnly,      // owned by an administrator, nobody else may write
  kAdminOpenList,  // owned by an administrator, but others may write: repair
  kForeignOwner,   // owned by anyone else (or no owner or list to read)
};
FolderControl JudgeFolderSecurity(PSECURITY_DESCRIPTOR descriptor);

// Whether a folder above the install folder can be renamed or replaced by
// administrators only: its owner is an administrator's (where owners tell),
// its list lets nobody else delete it or change its list or owner, and the
// list of the folder holding it (`parent`) lets nobody else delete what it
// holds. Where owners tell nothing (Wine), entries of `own_user` (the
// account we run as, which then stands for the administrator) count as an
// administrator's. Links are refused before this is asked.
bool IsAncestorAdminOnly(PSECURITY_DESCRIPTOR self, PSECURITY_DESCRIPTOR parent, bool owners_tell,
                         PSID own_user = nullptr);

enum class AdminFolderStatus {
  kHeld,
  kMissing,        // not there, and not to be made
  kForeignOwner,   // owned by another account
  kLink,           // a link, or reached through one
  kNotAFolder,     // a file holds the name
  kNotRepaired,    // an administrator's folder whose open list could not be closed
  kCannotOpen,     // could not be made or opened
  kNotOurs,        // others may write it, and no record says it is ours
  kAncestorOpen,   // a folder above it can be renamed or replaced by others
  kNoAccessLists,  // its volume stores no access lists (FAT, exFAT)
};
const char* AdminFolderStatusText(AdminFolderStatus status);

// The file a repair leaves in a folder until its untrusted contents are
// dealt with: a later run that finds it repairs again.
extern const wchar_t kRepairPendingName[];  // "~repair.pending"
// What an installation under way keeps at the top of the install folder
// (installer/staging/staged_install.h): the staging folder and the mark of
// its commit.
extern const wchar_t kStagingFolderName[];  // "~staging"
extern const wchar_t kCommitMarkName[];     // "~staging.commit"

class CAdminFolder {
 public:
  // Checks `path` (made first, with its missing parents, when `create` is
  // set and it is missing) and holds it. `recorded`: the product's records
  // name it as an installation of ours, so an open list may be repaired.
  // Null on refusal, with *status telling why and *culprit (when given) the
  // folder to blame (the path, or the folder above it that was refused).
  static std::unique_ptr<CAdminFolder> Hold(const std::wstring& path, bool create, AdminFolderStatus* status,
                                            bool recorded = false, std::wstring* culprit = nullptr);
  ~CAdminFolder();

  const std::wstring& path() const { return path_; }
  // Whether the held folder is still the one at `path()`.
  bool StillInPlace() const;
  // Made by this hold.
  bool madeNow() const { return madeNow_; }
  // What it held before this run may have come from anyone: its list let
  // others write (it was repaired now, or a repair was cut short).
  bool foundOpen() const { return foundOpen_; }

 private:
  CAdminFolder(const std::wstring& path, HANDLE handle) : path_(path), handle_(handle) {}
  // Hold after the volume and the folders above passed.
  static std::unique_ptr<CAdminFolder> HoldChecked(const std::wstring& path, bool create, bool recorded,
                                                   AdminFolderStatus* status);
  std::wstring path_;
  HANDLE handle_;
  bool madeNow_ = false;
  bool foundOpen_ = false;
};

// Makes `path` (its parent must exist) with the protected list: owner
// Administrators; Administrators and SYSTEM full control; Users read and
// execute; all inherited by what it will hold; nothing inherited from the
// parent. False when the name is taken or the folder cannot be made.
bool CreateProtectedFolder(const std::wstring& path);

// The install folder and the engine's folder beside it ("ZODaziri" in the
// install folder's parent), held from the flow's check until the records
// are written. File thread.
//
// Holds both (making them when `create` is set; `recorded` as for
// CAdminFolder::Hold, for both); on refusal nothing is held and *refused
// names the folder to blame. Holding the same install folder again keeps
// what the first hold found.
AdminFolderStatus HoldInstallFolders(const std::wstring& install_path, bool create, std::wstring* refused,
                                     bool recorded = false);
// Whether both are held for `install_path` and still in place.
bool InstallFoldersHeld(const std::wstring& install_path);

// What the holds of `install_path` found (all false when not held).
struct InstallFolderFacts {
  bool held = false;
  bool ours = false;              // made now, or named by the records
  bool contentsTrusted = false;   // nothing in it came from anyone but administrators
};
InstallFolderFacts HeldInstallFolderFacts(const std::wstring& install_path);
// The install folder's untrusted leftovers are gone: its repair mark goes.
void InstallFolderRepairDone(const std::wstring& install_path);

// Lets both go.
void ReleaseInstallFolders();
// The engine's folder for an install folder.
std::wstring EngineFolderBeside(const std::wstring& install_path);

// Whether owners on the volume of `path` tell who made a folder: this
// system keeps the owners it is given. Where it does not (Wine), the owner
// rule above cannot decide, and only the lists are judged.
bool OwnersTellWhoMade(const std::wstring& path);
