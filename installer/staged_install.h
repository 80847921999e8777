// Placeholder until the staging unit lands: the shapes the flow uses.
#pragma once
#include <string>
#include <vector>

std::wstring StagingFolderOf(const std::wstring& install_folder);
enum class StagingStatus { kReady, kRefused, kFailed };
// *why must point to a string; it is written only on failure.
StagingStatus PrepareStaging(const std::wstring& install_folder, std::wstring* why);
bool DiscardStaging(const std::wstring& install_folder);
// Commit result; CommitStaging here sets only movedFiles and success.
struct CommitOutcome {
  bool success = false;
  std::string heldFiles;
  bool lockedHit = false;
  int movedFiles = 0;
  std::wstring failedPath;
};
// The locked_files list names files that may be reported as held during the commit.
CommitOutcome CommitStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files);
// RecoverStaging here returns only kDiscarded or kNothing.
enum class RecoveryResult { kNothing, kDiscarded, kRolledForward, kFailed };
RecoveryResult RecoverStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files);
