// A new installation is unpacked into a staging folder inside the install
// folder and moved into place only after the package has proved itself, by
// renames on the one volume. Until the commit begins, the previous
// installation is not touched: a mismatch, a failure or a close discards the
// staging folder. Once the commit has begun (its mark is on disk) it is only
// ever finished, never undone: a run killed half way leaves the mark, and the
// next run rolls the rest forward.
//
// Threads: every function blocks on file work and runs on the file thread or
// another worker thread, never on the UI thread (checked in debug builds).
// All paths are absolute and wide. The install folder must be held
// (HoldInstallFolders, system/admin_folder.h) by the caller for as long as
// these functions work in it.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// The staging folder of the installation in `install_folder`: inside it, so
// that it is on the same volume (the commit is renames) and under the same
// protected list. One fixed name, so that a later run finds a leftover.
std::wstring StagingFolderOf(const std::wstring& install_folder);
// The commit mark: a file beside the staging folder, not in it, so that no
// name of the package (whose bytes are unpacked before they are verified)
// can ever stand for it.
std::wstring CommitMarkOf(const std::wstring& install_folder);

enum class StagingStatus { kReady, kRefused, kFailed };

// A fresh, empty staging folder, made with the protected list and held like
// the install folder (open without delete sharing, so that it cannot be
// renamed away and replaced) until its commit ends or it is discarded; what
// is unpacked into it takes its list. A leftover is first dealt with as
// RecoverStaging does (with the product's lock list `locked_files`). kRefused: the install folder is not held,
// or what was made is not ours to use; kFailed: a leftover could not be
// cleared or the folder could not be made. *why gets a short reason for the
// log on failure.
StagingStatus PrepareStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files,
                             std::wstring* why);

// Deletes the staging folder and everything in it, never following a link.
// The install folder is not touched. A staging folder whose commit has begun
// is not deleted (it is finished by RecoverStaging instead). True when
// nothing is left.
bool DiscardStaging(const std::wstring& install_folder);

struct CommitOutcome {
  bool success = false;
  // Old files that were held (in use) and stayed as they were, each
  // followed by a comma; collection stops after a name of the lock list.
  std::string heldFiles;
  bool lockedHit = false;  // one of `locked_files` was among them
  int movedFiles = 0;
  std::wstring failedPath;  // on failure: what could not be moved, for the log
  // The mark was written: on failure the staging folder stays for the next
  // run's roll-forward and must not be discarded.
  bool begun = false;
};

// Writes the commit mark beside the staging folder, with the relative paths
// of the staged files (what the package brought: a roll-forward puts away
// the code that is not among them), and flushes it to disk before
// returning true. The first step of CommitStaging.
bool WriteCommitMark(const std::wstring& install_folder);

// Moves every file of the staging folder into the install folder at the same
// relative path, by renames (never a copy), making missing folders. The whole
// tree is checked first (safe names, no links, nothing named like the
// staging folder or its mark at the top); a refusal there moves nothing and
// writes no mark. An old data file that is held (in use) stays as it was,
// its name goes into heldFiles and the staged copy is dropped; the commit
// goes on. A held old program file (system/file_holders.h) fails the commit
// after its mark, unless only product processes that were asked to stop
// hold it. Then the code in the install folder's "bin" and "engine" that the
// package did not bring goes to the quarantine (system/code_quarantine.h);
// one that cannot be moved fails the commit after its mark too. At the end
// the staging folder and the mark are removed. Call it after the product's
// processes are stopped. `locked_files`: the product's lock list.
CommitOutcome CommitStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files);

// CommitStaging as an installation ends it: a commit that failed before its
// mark discards the staging folder (the installation stays as it was); one
// that failed after it is left for the next run's roll-forward. True when
// the commit succeeded.
bool CommitOrDiscardStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files);

enum class RecoveryResult { kNothing, kDiscarded, kRolledForward, kFailed };
// At the start of an installation, after the product's processes are
// stopped: a staging folder left by a killed run is rolled forward when the
// mark says its commit had begun (the package's MD5 had matched), else
// deleted. A mark without a staging folder (a run killed after its commit)
// is removed. In an install folder that others could write until this run
// (system/admin_folder.h) a staging folder and a mark are always deleted,
// never rolled forward.
RecoveryResult RecoverStaging(const std::wstring& install_folder, const std::vector<std::string>& locked_files);

// The whole-program tests' observation point: called on the committing
// thread right after the mark is on the disk, before anything moves. The
// shipped program sets none.
void SetCommitMarkedHook(void (*hook)());

// The decisions of the commit, on their own.

// What the commit does with an entry of the staging folder, by its
// attributes: a link is never entered nor moved, whatever it points at.
enum class StagedEntry { kFile, kFolder, kLink };
StagedEntry ClassifyStagedEntry(DWORD attributes);

// A rename onto an existing old file failed with `error`: whether that old
// file is held (in use: it stays, the commit goes on) rather than the commit
// having failed. `target_attributes` are the target's (INVALID_FILE_ATTRIBUTES
// when there is none); `staged_copy_free`: the staged copy itself could be
// opened for deletion (when another program has it open, as a virus scanner
// may for a moment, the old file is not to blame; the commit tries again a
// few times within a second, then fails).
bool IsHeldTarget(DWORD error, DWORD target_attributes, bool staged_copy_free);
