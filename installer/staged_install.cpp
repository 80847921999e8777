/*
 * Unpacks into a sibling folder named ~staging inside the install folder, then moves its contents
 * into place. PrepareStaging clears any leftover staging tree and makes a fresh one, CommitStaging
 * renames every file across and then deletes the tree, and DiscardStaging and RecoverStaging only
 * delete it.
 */
#include "installer/staged_install.h"

#include <windows.h>

#include "system/safe_delete.h"

// For C:\App this gives C:\App\~staging.
std::wstring StagingFolderOf(const std::wstring& install_folder) { return install_folder + L"\\~staging"; }

StagingStatus PrepareStaging(const std::wstring& install_folder, std::wstring* why) {
  const std::wstring staging = StagingFolderOf(install_folder);
  // A leftover tree is deleted first; if its name still exists, CreateDirectoryW fails and kFailed
  // is returned.
  DeleteTreeNoFollow(staging, true);
  if (!CreateDirectoryW(staging.c_str(), nullptr)) {
    *why = L"cannot make";
    return StagingStatus::kFailed;
  }
  return StagingStatus::kReady;
}

bool DiscardStaging(const std::wstring& install_folder) {
  return DeleteTreeNoFollow(StagingFolderOf(install_folder), true);
}

namespace {
// Recreates each subfolder at the target and recurses. Only successful file renames are counted,
// so an unlistable source gives 0.
int MoveTree(const std::wstring& from, const std::wstring& to) {
  int moved = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((from + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CreateDirectoryW((to + L"\\" + name).c_str(), nullptr);
      moved += MoveTree(from + L"\\" + name, to + L"\\" + name);
    } else if (MoveFileExW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      ++moved;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return moved;
}
}  // namespace

CommitOutcome CommitStaging(const std::wstring& install_folder, const std::vector<std::string>&) {
  CommitOutcome outcome;
  outcome.movedFiles = MoveTree(StagingFolderOf(install_folder), install_folder);
  outcome.success = true;
  // Any file whose rename failed is deleted with the tree.
  DiscardStaging(install_folder);
  return outcome;
}

RecoveryResult RecoverStaging(const std::wstring& install_folder, const std::vector<std::string>&) {
  // A false from the tree delete is reported as kNothing.
  return DiscardStaging(install_folder) ? RecoveryResult::kDiscarded : RecoveryResult::kNothing;
}
