/*
 * Take asks HoldInstallFolders for the hold and wraps only a granted one in a shared object. The
 * destructor ends the hold when the object really holds and its path is still the held one.
 */
#include "system/install_folder_hold.h"

std::shared_ptr<InstallFolderHold> InstallFolderHold::Take(const std::wstring& install_path, bool create,
                                                           AdminFolderStatus* status, std::wstring* refused,
                                                           bool recorded) {
  *status = HoldInstallFolders(install_path, create, refused, recorded);
  // On refusal, *status and *refused keep what HoldInstallFolders set, and nothing is wrapped.
  if (*status != AdminFolderStatus::kHeld) return nullptr;
  return std::shared_ptr<InstallFolderHold>(new InstallFolderHold(install_path, true));
}

InstallFolderHold::~InstallFolderHold() {
  // A later hold of another folder is not this one's to end.
  if (held_ && InstallFoldersHeld(path_)) ReleaseInstallFolders();
}
