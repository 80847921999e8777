// Folders the elevated installation writes into and runs programs from: the
// install folder and the engine's folder beside it. Such a folder is used
// only when an administrator controls it: made by us now with the protected
// list, or found owned by Administrators, SYSTEM or TrustedInstaller with a
// list that lets nobody else write (an open list of such an owner is
// repaired). A folder of anyone else's is refused: its owner could have
// planted programs in it, or change them at any time.
//
// From the check to the end of the installers the folder stays open without
// delete sharing, so that nobody can rename it (or, while it holds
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

enum class AdminFolderStatus {
  kHeld,
  kMissing,        // not there, and not to be made
  kForeignOwner,   // owned by another account
  kLink,           // a link, or reached through one
  kNotAFolder,     // a file holds the name
  kNotRepaired,    // an administrator's folder whose open list could not be closed
  kCannotOpen,     // could not be made or opened
};
const char* AdminFolderStatusText(AdminFolderStatus status);

class CAdminFolder {
 public:
  // Checks `path` (made first, with its missing parents, when `create` is
  // set and it is missing) and holds it. Null on refusal, with *status
  // telling why.
  static std::unique_ptr<CAdminFolder> Hold(const std::wstring& path, bool create, AdminFolderStatus* status);
  ~CAdminFolder();

  const std::wstring& path() const { return path_; }
  // Whether the held folder is still the one at `path()`.
  bool StillInPlace() const;

 private:
  CAdminFolder(const std::wstring& path, HANDLE handle) : path_(path), handle_(handle) {}
  std::wstring path_;
  HANDLE handle_;
};

// Makes `path` (its parent must exist) with the protected list: owner
// Administrators; Administrators and SYSTEM full control; Users read and
// execute; all inherited by what it will hold; nothing inherited from the
// parent. False when the name is taken or the folder cannot be made.
bool CreateProtectedFolder(const std::wstring& path);

// The checks of a program file that is about to run elevated from an
// installed product (the process-stop tool): its folder, the folder above
// it and the file itself must each be an administrator's (no link, owner
// and list as above; nothing is repaired). `tool` must be a full path.
bool IsAdminControlledProgram(const std::wstring& tool);

// The install folder and the engine's folder beside it ("ZODaziri" in the
// install folder's parent), held from the flow's check to the end of the
// installers. File thread.
//
// Holds both (making them when `create` is set); on refusal nothing is held
// and *refused names the folder that was refused.
AdminFolderStatus HoldInstallFolders(const std::wstring& install_path, bool create, std::wstring* refused);
// Whether both are held for `install_path` and still in place.
bool InstallFoldersHeld(const std::wstring& install_path);
// Lets both go.
void ReleaseInstallFolders();
// The engine's folder for an install folder.
std::wstring EngineFolderBeside(const std::wstring& install_path);

// Whether owners on the volume of `path` tell who made a folder: the volume
// keeps access lists and this system keeps the owners it is given. Where
// they do not (FAT, or Wine), the owner rule above cannot decide and a
// folder is used as it is.
bool OwnersTellWhoMade(const std::wstring& path);
