// The install flow's collaborators: the network, the package file, time, and
// every effect the installation has on the machine. The program's do real
// work on the file thread and answer on the flow's thread
// (installer/flow/program_parts.h); a test's answer from its script, so that
// the whole road runs in its unit in milliseconds.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "installer/cache/package_hold.h"
#include "installer/cache/package_pieces.h"
#include "installer/cache/package_store.h"
#include "installer/flow/flow_preparation.h"
#include "installer/install_target.h"
#include "installer/staging/extract_step.h"
#include "installer/staging/stream_unpack.h"
#include "installer/steps/install_steps.h"
#include "net/transport.h"
#include "system/install_folder_hold.h"

template <class T>
using Reply = std::function<void(T)>;

// The install folders as the flow holds them: null (with the refused
// folder, and why) when they are not an administrator's.
struct FolderHold {
  std::shared_ptr<InstallFolderHold> hold;
  std::wstring refused;
  AdminFolderStatus status = AdminFolderStatus::kHeld;
};

// What goes before the install folder's files change: the product's
// processes stop and an earlier installation's shortcuts go.
struct BeforeFilesChange {
  bool removeShortcuts = false;
  bool standardNamesOnly = true;  // only the shortcuts of the standard names
};

class FlowEffects {
 public:
  virtual ~FlowEffects() = default;
  // The environment checks, the launch report, the earlier installation and
  // the package folder.
  virtual void Prepare(Reply<PreparationResult> done) = 0;
  // Free bytes on the volume of `folder` (UINT64_MAX: not known).
  virtual uint64_t FreeBytes(const std::wstring& folder) = 0;
  // The folder's drive has room for an installation (its exit event is
  // reported when not).
  virtual bool HasRoomToInstall(const std::wstring& folder) = 0;
  // The folder's name survives the system code page.
  virtual bool NameFitsCodePage(const std::wstring& folder) = 0;
  // The folder's drive is formatted FAT32.
  virtual bool IsOnFat32(const std::wstring& folder) = 0;
  // The folder's drive stores no access lists (FAT, exFAT): anyone could
  // change the installed programs there.
  virtual bool StoresNoAccessLists(const std::wstring& folder) = 0;
  // Makes and holds the install folders (an open earlier installation is
  // repaired only when it is `target.previousFolder`, the one the records
  // name); what a stopped or killed run staged there is then finished (its
  // commit had begun) or deleted.
  virtual void HoldFolders(const InstallTarget& target, Reply<FolderHold> done) = 0;
  // A backup copy of the package that the product left, removed when it is
  // what its record says.
  virtual void RemoveBackupCopy(const InstallTarget& target) = 0;
  // The steps that work in the install folders keep `hold` until they end.
  // The staged files move into the install folder, after `before`.
  virtual void CommitStaged(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold,
                            BeforeFilesChange before, Reply<ExtractOutcome> done) = 0;
  // The checked package is unpacked into the staging folder (in process,
  // then with the tool) and committed, after `before`.
  virtual void Extract(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold, BeforeFilesChange before,
                       std::shared_ptr<CHeldPackage> package, Reply<ExtractOutcome> done) = 0;
  // The staging folder of a stopped installation is deleted.
  virtual void DiscardStaging(const InstallTarget& target) = 0;
  virtual void WriteConfLanguage(const InstallTarget& target, const std::wstring& tag) = 0;
  // The product's installers and the finishing work; `ended` once the
  // installers are done.
  virtual void RunInstallers(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold,
                             std::function<void()> ended, Reply<InstallStepsResult> done) = 0;
  // The registry records, the high-DPI flag and, when wanted, the desktop
  // shortcut.
  virtual void Register(const InstallTarget& target, bool shortcut) = 0;
  // The player through the desktop shell; false when no shell took it.
  virtual bool StartPlayer(const InstallTarget& target) = 0;
  virtual void CleanPackageFolder(const std::wstring& folder) = 0;
  // Everything in the package folder but the package `keep` and its
  // journal goes: what earlier runs left of other packages.
  virtual void RemoveOtherPackages(const std::wstring& folder, const std::wstring& keep) = 0;
  virtual void RestartWindows() = 0;
};

struct FlowParts {
  net::Transport* transport = nullptr;
  base::Clock* clock = nullptr;
  PackageStore* store = nullptr;
  FlowEffects* effects = nullptr;
  // Unpacks while the package arrives (into a staging folder, committed
  // once the MD5 matched); none: the package is unpacked after its download.
  std::function<std::unique_ptr<StreamUnpacker>(const StreamUnpackRequest&)> makeUnpacker;
  // The download's piece size (a test program makes a small package arrive
  // as a large one does).
  uint64_t pieceBytes = kPieceBytes;
};
