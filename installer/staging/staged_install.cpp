#include "installer/staging/staged_install.h"

#include <windows.h>
#include <string.h>

#include <memory>

#include "base/message_loop.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/thread_checker.h"
#include "installer/flow_log.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/data_flush.h"
#include "system/archive/entry_path.h"
#include "system/code_quarantine.h"
#include "system/file_holders.h"
#include "system/product_processes.h"
#include "system/safe_delete.h"
#include "system/work_area.h"

namespace {

const char kMarkText[] = "commit begun\r\n";
// Ends the list of the package's files that follows the mark's first line.
const char kMarkListed[] = "listed";
// Deeper trees than this are not made by any package of ours; the limit keeps
// the walk's stack bounded.
const int kMaxDepth = 128;

bool WriteMark(const std::wstring& install_folder, const std::vector<std::wstring>& brought);

// Everything here waits on the disk.
void CheckNotOnUiThread(const char* file, int line) {
#ifndef NDEBUG
  base::MessageLoop* ui = base::GetThreadLoop(base::THREAD_UI);
  if (ui && base::MessageLoop::Current() == ui) base::ThreadCheckFailed(file, line);
#else
  (void)file;
  (void)line;
#endif
}
#define CHECK_NOT_ON_UI_THREAD() CheckNotOnUiThread(__FILE__, __LINE__)

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// The staged tree is one level deeper than its target: the long form keeps
// a name that fits the install folder from failing in the staging folder.
std::wstring Long(const std::wstring& path) {
  if (path.compare(0, 2, L"\\\\") == 0) return path;
  std::wstring out = L"\\\\?\\" + path;
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

DWORD AttributesOf(const std::wstring& path) { return GetFileAttributesW(Long(path).c_str()); }

// Sets an entry's attributes through a handle that does not follow a link:
// a link planted at the name has its own attributes changed, never its
// target's.
void SetAttributesNoFollow(const std::wstring& path, DWORD attributes) {
  HANDLE h = CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO basic = {};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic))) {
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof(basic));
  }
  CloseHandle(h);
}

bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && ClassifyStagedEntry(attributes) == StagedEntry::kFile;
}

bool IsPlainFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && ClassifyStagedEntry(attributes) == StagedEntry::kFolder;
}

// The staging folder stays held (no delete sharing) from its making to its
// commit or discard, so that it cannot be renamed away and replaced.
struct StagingSlot {
  StagingSlot() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  std::unique_ptr<CAdminFolder> hold;
};

StagingSlot& Slot() {
  static StagingSlot* slot = new StagingSlot;  // lives to the process end
  return *slot;
}

void ReleaseStagingHold() {
  StagingSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  slot.hold.reset();
  LeaveCriticalSection(&slot.lock);
}

// Holds the staging folder unless it is held already; false with *status
// when it is not ours to use.
bool HoldStaging(const std::wstring& staging, AdminFolderStatus* status) {
  StagingSlot& slot = Slot();
  EnterCriticalSection(&slot.lock);
  bool held = slot.hold && _wcsicmp(slot.hold->path().c_str(), staging.c_str()) == 0 && slot.hold->StillInPlace();
  if (!held) {
    slot.hold.reset();
    slot.hold = CAdminFolder::Hold(staging, false, status);
    held = slot.hold != nullptr;
  }
  LeaveCriticalSection(&slot.lock);
  if (held) *status = AdminFolderStatus::kHeld;
  return held;
}

// Removes whatever holds the staging folder's name, never through a link: a
// folder with everything in it, or a file or link itself.
bool RemoveStagingEntry(const std::wstring& staging) {
  ReleaseStagingHold();
  DWORD attributes = AttributesOf(staging);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  switch (ClassifyStagedEntry(attributes)) {
    case StagedEntry::kFolder:
      DeleteTreeNoFollow(staging, true);
      break;
    case StagedEntry::kLink:
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(Long(staging).c_str());
      else
        DeleteFileW(Long(staging).c_str());
      break;
    case StagedEntry::kFile:
      SetAttributesNoFollow(staging, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(Long(staging).c_str());
      break;
  }
  return AttributesOf(staging) == INVALID_FILE_ATTRIBUTES;
}

bool MarkPresent(const std::wstring& install_folder) { return IsPlainFile(AttributesOf(CommitMarkOf(install_folder))); }

void RemoveMark(const std::wstring& install_folder) {
  const std::wstring mark = CommitMarkOf(install_folder);
  SetAttributesNoFollow(mark, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(Long(mark).c_str());
}

// A staged file that another program has open (a virus scanner reading
// what was just written) cannot be moved for a moment; the old file is not
// to blame then. Nothing runs from the staging folder, so a staged copy that
// can be opened for deletion can be moved.
const int kBusyTries = 10;
const DWORD kBusyWaitMs = 100;

bool StagedCopyFree(const std::wstring& source) {
  HANDLE h = CreateFileW(Long(source).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

struct FolderEntry {
  std::wstring name;
  DWORD attributes;
};

// The entries of one folder, read in full before any of them is moved.
bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Long(folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    entries->push_back({data.cFileName, data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  DWORD error = GetLastError();
  FindClose(find);
  return error == ERROR_NO_MORE_FILES;
}

// The names that belong to the staging machinery itself: a package entry
// of that name at the top would land on the staging folder or its mark.
bool IsReservedTopName(const std::wstring& name) {
  return _wcsicmp(name.c_str(), kStagingFolderName) == 0 || _wcsicmp(name.c_str(), kCommitMarkName) == 0 ||
         _wcsicmp(name.c_str(), kRepairPendingName) == 0;
}

// Everything the commit would move, checked before the first rename: a safe
// relative name, no link anywhere, nothing too deep. *files gets the
// relative path of every file.
bool CheckStagedTree(const std::wstring& staging, const std::wstring& relative, int depth, std::wstring* bad,
                     std::vector<std::wstring>* files) {
  const std::wstring folder = relative.empty() ? staging : staging + L"\\" + relative;
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, &entries)) {
    *bad = folder;
    return false;
  }
  for (const FolderEntry& entry : entries) {
    const std::wstring name = relative.empty() ? entry.name : relative + L"\\" + entry.name;
    StagedEntry kind = ClassifyStagedEntry(entry.attributes);
    if ((depth == 0 && IsReservedTopName(entry.name)) || !IsSafeEntryName(name.c_str()) ||
        kind == StagedEntry::kLink || (kind == StagedEntry::kFolder && depth >= kMaxDepth)) {
      *bad = staging + L"\\" + name;
      return false;
    }
    if (kind == StagedEntry::kFile) files->push_back(name);
    if (kind == StagedEntry::kFolder && !CheckStagedTree(staging, name, depth + 1, bad, files)) return false;
  }
  return true;
}

// The files the package brought, as the commit mark lists them after its
// first line; false for a mark that lists none (made before marks did).
bool ReadBroughtFiles(const std::wstring& install_folder, std::vector<std::wstring>* files) {
  files->clear();
  HANDLE h = CreateFileW(Long(CommitMarkOf(install_folder)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[64 * 1024];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0 && text.size() < (64u << 20))
    text.append(buffer, got);
  CloseHandle(h);
  const size_t first = text.find("\r\n");
  if (first == std::string::npos || text.compare(0, first + 2, kMarkText) != 0) return false;
  bool listed = false;
  for (size_t at = first + 2; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line == kMarkListed) {
      listed = true;
    } else if (!line.empty()) {
      files->push_back(Utf8ToWide(line));
    }
    at = end + 2;
  }
  return listed;
}

// The code of the installation's program folders that the package did not
// bring goes to the quarantine before any installer runs.
bool QuarantineLeftoverCode(const std::wstring& install, const std::vector<std::wstring>& brought) {
  const std::wstring work_area = PrepareWorkArea();
  bool all = true;
  for (const wchar_t* sub : {L"bin", L"engine"}) {
    const std::wstring prefix = std::wstring(sub) + L"\\";
    std::vector<std::wstring> below;
    for (const std::wstring& file : brought)
      if (_wcsnicmp(file.c_str(), prefix.c_str(), prefix.size()) == 0) below.push_back(file.substr(prefix.size()));
    const std::wstring root = install + L"\\" + sub;
    if (!IsPlainFolder(AttributesOf(root))) continue;
    std::vector<TreeEntry> listing;
    if (!ListTree(root, &listing)) return false;
    if (PlanQuarantine(listing, below).empty()) continue;
    int moved = 0;
    all = QuarantineCode(root, below, NewQuarantineFolder(work_area), &moved) && all;
  }
  return all;
}

// One commit's moves and what they found.
class CommitRun {
 public:
  CommitRun(const std::vector<std::string>& locked_files, CommitOutcome* outcome)
      : locked_files_(locked_files), outcome_(outcome) {}

  // The system's error for what failed.
  DWORD error() const { return error_; }

  // Moves what `from` holds into `to`, which exists as a folder.
  bool MoveTree(const std::wstring& from, const std::wstring& to) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(from, &entries)) return Fail(from);
    for (const FolderEntry& entry : entries) {
      const std::wstring source = from + L"\\" + entry.name;
      const std::wstring target = to + L"\\" + entry.name;
      switch (ClassifyStagedEntry(entry.attributes)) {
        case StagedEntry::kLink:
          return Fail(source, ERROR_CANT_ACCESS_FILE);
        case StagedEntry::kFolder:
          if (!MoveFolder(source, target)) return false;
          break;
        case StagedEntry::kFile:
          if (!MoveOneFile(source, target, entry.name)) return false;
          break;
      }
    }
    return true;
  }

 private:
  bool Fail(const std::wstring& path, DWORD error = GetLastError()) {
    outcome_->failedPath = path;
    error_ = error;
    return false;
  }

  // Folders are made in place (they take the install folder's list by
  // inheritance) and filled file by file, so that a folder of the old
  // installation keeps what the package does not carry.
  bool MoveFolder(const std::wstring& source, const std::wstring& target) {
    DWORD attributes = AttributesOf(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // A folder the old installation does not have moves whole, in one
      // rename (the tree was checked); its files take the same list.
      const int files = CountFiles(source);
      if (files >= 0 && MoveFileExW(Long(source).c_str(), Long(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
        outcome_->movedFiles += files;
        return true;
      }
      if (!CreateDirectoryW(Long(target).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return Fail(target);
      attributes = AttributesOf(target);
    }
    // A file or a link where the folder belongs is not replaced.
    if (!IsPlainFolder(attributes)) return Fail(target, ERROR_ALREADY_EXISTS);
    if (!MoveTree(source, target)) return false;
    RemoveDirectoryW(Long(source).c_str());
    return true;
  }

  // The files under `folder`; -1 when it cannot be listed.
  int CountFiles(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, &entries)) return -1;
    int files = 0;
    for (const FolderEntry& entry : entries) {
      if (ClassifyStagedEntry(entry.attributes) != StagedEntry::kFolder) {
        ++files;
        continue;
      }
      const int below = CountFiles(folder + L"\\" + entry.name);
      if (below < 0) return -1;
      files += below;
    }
    return files;
  }

  bool MoveOneFile(const std::wstring& source, const std::wstring& target, const std::wstring& name) {
    DWORD old = AttributesOf(target);
    // A read-only old file is replaced like any other.
    bool read_only = IsPlainFile(old) && (old & FILE_ATTRIBUTE_READONLY);
    if (read_only) SetAttributesNoFollow(target, old & ~FILE_ATTRIBUTE_READONLY);
    DWORD error = ERROR_SUCCESS;
    bool staged_free = true;
    for (int attempt = 1;; attempt++) {
      if (MoveFileExW(Long(source).c_str(), Long(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        outcome_->movedFiles++;
        return true;
      }
      error = GetLastError();
      staged_free = StagedCopyFree(source);
      if (staged_free || attempt == kBusyTries) break;
      Sleep(kBusyWaitMs);
    }
    if (read_only) SetAttributesNoFollow(target, old);
    if (!IsHeldTarget(error, old, staged_free)) return Fail(staged_free ? target : source, error);
    // The old file is in use. Old code may not stay beside the new
    // installation, unless the product's own process still lets go of it.
    if (HeldOldFileVerdict(target, name) == HeldOldFile::kFail) {
      SIMLOG_ALWAYS(kFlowLogSource, "old program file held by a process that was not asked to stop: %s",
                    WideToAnsi(target).c_str());
      return Fail(target, error);
    }
    // It stays, and the new copy goes.
    AddHeld(WideToAnsi(name));
    SetAttributesNoFollow(source, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(Long(source).c_str());
    return true;
  }

  static HeldOldFile HeldOldFileVerdict(const std::wstring& target, const std::wstring& name) {
    if (!IsCodeFileName(name)) return HeldOldFile::kKeep;
    std::vector<FileHolder> holders;
    const bool known = ProcessesHoldingFile(target, &holders);
    std::vector<bool> asked;
    for (const FileHolder& holder : holders) asked.push_back(WasAskedToStop(holder.pid, holder.started));
    return JudgeHeldOldFile(name, known, asked);
  }

  // As the extraction names files it could not replace: collection stops
  // after a name of the lock list.
  void AddHeld(const std::string& name) {
    if (outcome_->lockedHit) return;
    outcome_->heldFiles += name + ",";
    for (const std::string& locked : locked_files_)
      if (_stricmp(locked.c_str(), name.c_str()) == 0) outcome_->lockedHit = true;
  }

  const std::vector<std::string>& locked_files_;
  CommitOutcome* outcome_;
  DWORD error_ = 0;
};

void (*g_commit_marked_hook)() = nullptr;

// The commit proper; `write_mark` is false when a killed run's mark is there
// already (the roll-forward).
CommitOutcome RunCommit(const std::wstring& install_folder, const std::vector<std::string>& locked_files,
                        bool write_mark) {
  CommitOutcome outcome;
  const std::wstring install = WithoutTrailingSlash(install_folder);
  const std::wstring staging = StagingFolderOf(install);
  SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files");

  AdminFolderStatus status = AdminFolderStatus::kMissing;
  if (!InstallFoldersHeld(install)) {
    outcome.failedPath = install;
    SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files refused: install folder not held");
    return outcome;
  }
  if (!HoldStaging(staging, &status)) {
    outcome.failedPath = staging;
    SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files refused: staging folder %s", AdminFolderStatusText(status));
    return outcome;
  }
  std::wstring bad;
  std::vector<std::wstring> brought;
  if (!CheckStagedTree(staging, std::wstring(), 0, &bad, &brought)) {
    outcome.failedPath = bad;
    SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files refused: %s", WideToAnsi(bad).c_str());
    return outcome;
  }
  // A roll-forward knows what the package brought from its mark: part of it
  // is in the install folder already.
  bool listed = true;
  if (!write_mark) listed = ReadBroughtFiles(install, &brought);
  if (write_mark) {
    // The staged files' data is on the disk before the mark says the commit
    // is to be finished: after a power cut a rolled-forward file is whole.
    std::wstring unflushed;
    if (!FlushDataUnder(staging, &unflushed)) {
      outcome.failedPath = unflushed;
      SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files failed: data not flushed (%lu) %s", GetLastError(),
                    WideToAnsi(unflushed).c_str());
      return outcome;
    }
    if (!WriteMark(install, brought)) {
      outcome.failedPath = CommitMarkOf(install);
      SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files failed: mark not written (%lu)", GetLastError());
      return outcome;
    }
  }
  outcome.begun = true;
  if (g_commit_marked_hook && write_mark) g_commit_marked_hook();

  CommitRun run(locked_files, &outcome);
  bool moved = run.MoveTree(staging, install);
  if (!outcome.heldFiles.empty()) SIMLOG_ALWAYS(kFlowLogSource, "Can not delete:%s", outcome.heldFiles.c_str());
  if (!moved) {
    // The mark stays: the next run finishes what was begun.
    SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files failed at %s (%lu), %d moved",
                  WideToAnsi(outcome.failedPath).c_str(), run.error(), outcome.movedFiles);
    return outcome;
  }
  if (!listed) {
    SIMLOG_ALWAYS(kFlowLogSource, "commit mark lists no files: leftover code is not looked for");
  } else if (!QuarantineLeftoverCode(install, brought)) {
    // The mark stays: the next run puts it away before anything runs.
    outcome.failedPath = install;
    SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files failed: old code could not be put away");
    return outcome;
  }
  // What is left are emptied folders and dropped copies. The mark goes last:
  // a run killed before it rolls forward an empty tree.
  if (!RemoveStagingEntry(staging))
    SIMLOG_ALWAYS(kFlowLogSource, "staging folder not removed: %s", WideToAnsi(staging).c_str());
  RemoveMark(install);
  outcome.success = true;
  SIMLOG_ALWAYS(kFlowLogSource, "Commit staged files end: %d moved", outcome.movedFiles);
  return outcome;
}

}  // namespace

void SetCommitMarkedHook(void (*hook)()) { g_commit_marked_hook = hook; }

std::wstring StagingFolderOf(const std::wstring& install_folder) {
  return WithoutTrailingSlash(install_folder) + L"\\" + kStagingFolderName;
}

std::wstring CommitMarkOf(const std::wstring& install_folder) {
  return WithoutTrailingSlash(install_folder) + L"\\" + kCommitMarkName;
}

StagedEntry ClassifyStagedEntry(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return StagedEntry::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return StagedEntry::kFolder;
  return StagedEntry::kFile;
}

bool IsHeldTarget(DWORD error, DWORD target_attributes, bool staged_copy_free) {
  // Only an old file can be in use; a failure onto nothing or onto a folder,
  // or of a staged copy that is itself taken, is the commit's own.
  if (!IsPlainFile(target_attributes) || !staged_copy_free) return false;
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_USER_MAPPED_FILE;
}

bool WriteCommitMark(const std::wstring& install_folder) {
  CHECK_NOT_ON_UI_THREAD();
  std::wstring bad;
  std::vector<std::wstring> brought;
  const std::wstring staging = StagingFolderOf(WithoutTrailingSlash(install_folder));
  if (AttributesOf(staging) != INVALID_FILE_ATTRIBUTES && !CheckStagedTree(staging, std::wstring(), 0, &bad, &brought))
    return false;
  return WriteMark(install_folder, brought);
}

namespace {

bool WriteMark(const std::wstring& install_folder, const std::vector<std::wstring>& brought) {
  HANDLE h = CreateFileW(Long(CommitMarkOf(install_folder)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::string text = kMarkText;
  for (const std::wstring& file : brought) text += WideToUtf8(file) + "\r\n";
  text += std::string(kMarkListed) + "\r\n";
  DWORD done = 0;
  const DWORD size = static_cast<DWORD>(text.size());
  bool ok = WriteFile(h, text.data(), size, &done, nullptr) && done == size && FlushFileBuffers(h);
  DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) {
    RemoveMark(install_folder);
    SetLastError(error);
  }
  return ok;
}

}  // namespace

StagingStatus PrepareStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files,
                             std::wstring* why) {
  CHECK_NOT_ON_UI_THREAD();
  const std::wstring install = WithoutTrailingSlash(install_folder);
  const std::wstring staging = StagingFolderOf(install);
  if (!InstallFoldersHeld(install)) {
    *why = L"the install folder is not held";
    return StagingStatus::kRefused;
  }
  if (RecoverStaging(install, locked_files) == RecoveryResult::kFailed ||
      AttributesOf(staging) != INVALID_FILE_ATTRIBUTES) {
    *why = L"a leftover staging folder could not be cleared";
    return StagingStatus::kFailed;
  }
  RemoveMark(install);
  if (!CreateProtectedFolder(staging)) {
    *why = L"the staging folder could not be made (error " + std::to_wstring(GetLastError()) + L")";
    return StagingStatus::kFailed;
  }
  AdminFolderStatus status = AdminFolderStatus::kCannotOpen;
  if (!HoldStaging(staging, &status)) {
    *why = L"the staging folder is " + AnsiToWide(AdminFolderStatusText(status));
    RemoveStagingEntry(staging);
    return StagingStatus::kRefused;
  }
  return StagingStatus::kReady;
}

bool DiscardStaging(const std::wstring& install_folder) {
  CHECK_NOT_ON_UI_THREAD();
  const std::wstring install = WithoutTrailingSlash(install_folder);
  const std::wstring staging = StagingFolderOf(install);
  const bool present = AttributesOf(staging) != INVALID_FILE_ATTRIBUTES;
  if (present && MarkPresent(install)) {
    // Part of it is in the install folder already: only finishing it leaves
    // a whole installation.
    SIMLOG_ALWAYS(kFlowLogSource, "staging folder kept: its commit had begun");
    return false;
  }
  RemoveMark(install);
  return RemoveStagingEntry(staging);
}

CommitOutcome CommitStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files) {
  CHECK_NOT_ON_UI_THREAD();
  return RunCommit(install_folder, locked_files, true);
}

bool CommitOrDiscardStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files) {
  const CommitOutcome commit = CommitStaging(install_folder, locked_files);
  if (commit.success) return true;
  if (!commit.begun) DiscardStaging(install_folder);
  SIMLOG_ALWAYS(kFlowLogSource, "Commit failed at %s", WideToAnsi(commit.failedPath).c_str());
  return false;
}

RecoveryResult RecoverStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files) {
  CHECK_NOT_ON_UI_THREAD();
  const std::wstring install = WithoutTrailingSlash(install_folder);
  const std::wstring staging = StagingFolderOf(install);
  const InstallFolderFacts facts = HeldInstallFolderFacts(install);
  if (!facts.held) return RecoveryResult::kFailed;
  const DWORD attributes = AttributesOf(staging);
  const bool marked = MarkPresent(install);
  if (!facts.contentsTrusted) {
    // Others could write the folder until now: a staging folder or mark in
    // it may be anyone's, and is never rolled forward.
    const bool present = attributes != INVALID_FILE_ATTRIBUTES;
    const bool removed = RemoveStagingEntry(staging);
    RemoveMark(install);
    if (!removed || MarkPresent(install)) return RecoveryResult::kFailed;
    InstallFolderRepairDone(install);
    if (!present && !marked) return RecoveryResult::kNothing;
    SIMLOG_ALWAYS(kFlowLogSource, "staging folder discarded: the folder was open to others");
    return RecoveryResult::kDiscarded;
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A run killed between the end of its commit and the mark's removal.
    if (marked) RemoveMark(install);
    return RecoveryResult::kNothing;
  }
  if (marked && IsPlainFolder(attributes)) {
    CommitOutcome outcome = RunCommit(install, locked_files, false);
    if (!outcome.success) return RecoveryResult::kFailed;
    SIMLOG_ALWAYS(kFlowLogSource, "staging folder rolled forward");
    return RecoveryResult::kRolledForward;
  }
  // Unpacked bytes whose package never proved itself.
  bool removed = RemoveStagingEntry(staging);
  RemoveMark(install);
  if (!removed) return RecoveryResult::kFailed;
  SIMLOG_ALWAYS(kFlowLogSource, "staging folder discarded");
  return RecoveryResult::kDiscarded;
}
