// Who holds a file open, as the system's restart manager tells (Vista and
// later), and what an old program file that stays held at the commit means.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct FileHolder {
  DWORD pid = 0;
  FILETIME started = {};
};

// The processes that have `path` open; false when the system cannot tell.
bool ProcessesHoldingFile(const std::wstring& path, std::vector<FileHolder>* holders);

enum class HeldOldFile {
  kKeep,  // it stays as it was, and the commit goes on
  kFail,  // the commit fails; the next run finishes it
};

// An old file of the installation that the commit could not replace because
// it is held. Data may stay old for a run; code (system/code_quarantine.h)
// may not, unless every holder is a process of the product that was asked
// to stop (it still closes and lets go). `holders_known`: the system told
// who holds it; `holder_was_asked`: one entry per holder.
HeldOldFile JudgeHeldOldFile(const std::wstring& name, bool holders_known, const std::vector<bool>& holder_was_asked);
