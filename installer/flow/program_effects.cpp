/*
 * Carries out the install flow's side effects for the real program. Heavy work goes to the file
 * thread through OnFileThread, and its reply reaches the caller's Reply on the UI thread. The
 * quick looks (free space, code page, FAT32, access lists) run at once on the caller's thread,
 * each through a fresh CEnvironmentChecks built from the stored RunSettings. Each posted lambda
 * captures the InstallTarget or settings by value, so the file thread reads none of this object's
 * members. CommitStaged, Extract and RunInstallers take a shared InstallFolderHold, as HoldFolders
 * produces, and keep a copy in their task so the hold outlives the work.
 */
#include "installer/flow/program_effects.h"

#include <windows.h>

#include "app/config_file.h"
#include "base/closure.h"
#include "base/post_task_and_reply.h"
#include "analytics/analytics_reporter.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/cache/package_folder.h"
#include "installer/flow_log.h"
#include "installer/staging/staged_install.h"
#include "system/archive/archive_extract.h"
#include "log/log.h"
#include "system/backup_copy.h"
#include "system/env_checks.h"
#include "system/registry_records.h"
#include "system/shortcuts.h"

namespace {

// Runs `work` on the file thread and hands its result to `done` on the UI thread.
template <class R, class Work>
void OnFileThread(Work work, Reply<R> done) {
  base::PostTaskAndReplyWithResult(base::THREAD_FILE, std::move(work), std::move(done));
}

// File thread, before the install folder's files change.
void RunBeforeFilesChange(const InstallTarget& target, BeforeFilesChange before) {
  // The product's processes are stopped first, so that the shortcut removal and the file changes
  // that follow do not meet files a running product holds.
  StopProductProcesses(target);
  if (before.removeShortcuts)
    RemoveOldShortcuts(target.playerPath(), target.product.shortcutName, before.standardNamesOnly);
}

}  // namespace

void ProgramEffects::Prepare(Reply<PreparationResult> done) {
  // The settings are copied into a local so the lambda owns its own RunSettings and the task reads
  // nothing of this object on the file thread.
  const RunSettings settings = settings_;
  OnFileThread<PreparationResult>([settings] { return RunPreparation(settings); }, done);
}

uint64_t ProgramEffects::FreeBytes(const std::wstring& folder) {
  ULARGE_INTEGER free_bytes;
  // Starts at UINT64_MAX, which is reported before the knob for an empty folder or when
  // GetDiskFreeSpaceExW fails. Such a folder therefore reads as having the most room a uint64_t
  // can hold.
  uint64_t real = UINT64_MAX;
  if (!folder.empty() && GetDiskFreeSpaceExW(folder.c_str(), &free_bytes, nullptr, nullptr))
    real = free_bytes.QuadPart;
  // When adjustFreeBytes is set, it sees the real figure (or UINT64_MAX) and may replace it. When
  // unset, the real figure is returned unchanged.
  return adjustFreeBytes ? adjustFreeBytes(folder, real) : real;
}

bool ProgramEffects::HasRoomToInstall(const std::wstring& folder) {
  CEnvironmentChecks checks(EnvCheckSettingsOf(settings_, false));
  // A failed space check's exit reason goes to analytics through this probe. The check's verdict
  // itself is returned as it is.
  checks.probes.reportExit = [](const std::string& reason) {
    event_analytics::AnalyticsReporter::GetInstance()->ReportExit(reason);
  };
  return checks.CheckInstallDriveSpace(folder);
}

bool ProgramEffects::NameFitsCodePage(const std::wstring& folder) {
  // Inverts IsOutsideCodePage: true when every character of the folder name fits the code page.
  return !CEnvironmentChecks(EnvCheckSettingsOf(settings_, false)).IsOutsideCodePage(folder);
}

bool ProgramEffects::IsOnFat32(const std::wstring& folder) {
  return CEnvironmentChecks(EnvCheckSettingsOf(settings_, false)).IsOnFat32(folder);
}

bool ProgramEffects::StoresNoAccessLists(const std::wstring& folder) {
  return CEnvironmentChecks(EnvCheckSettingsOf(settings_, false)).StoresNoAccessLists(folder);
}

void ProgramEffects::HoldFolders(const InstallTarget& target, Reply<FolderHold> done) {
  OnFileThread<FolderHold>(
      [target] {
        SIMLOG_ALWAYS(kFlowLogSource, "Create release path");
        FolderHold result;
        // Only the folder the records name may have its open list repaired.
        const bool recorded = !target.previousFolder.empty() &&
                              _wcsicmp(target.previousFolder.c_str(), target.folder.c_str()) == 0;
        // When Take refuses, it leaves hold null, reports why in status and, when it can, names
        // the refused path in refused.
        result.hold = InstallFolderHold::Take(target.folder, true, &result.status, &result.refused, recorded);
        if (!result.hold) {
          // Take may refuse without naming a path. The target folder is then logged and returned
          // in its place, so the caller always has a path to show.
          if (result.refused.empty()) result.refused = target.folder;
          SIMLOG_ALWAYS(kFlowLogSource, "install folder refused (%s):%s", AdminFolderStatusText(result.status),
                        WideToAnsi(result.refused).c_str());
          return result;
        }
        // What a run that was stopped or killed left staged: finished when
        // its commit had begun (a roll-forward must not meet files the
        // product holds), else deleted.
        if (GetFileAttributesW(CommitMarkOf(target.folder).c_str()) != INVALID_FILE_ATTRIBUTES)
          StopProductProcesses(target);
        // Runs whether or not the commit mark was found, and after any process stop, so the
        // leftovers of an interrupted run are settled before this run stages anything.
        RecoverStaging(target.folder, target.product.lockedFiles);
        return result;
      },
      done);
}

void ProgramEffects::RemoveBackupCopy(const InstallTarget& target) {
  // Deleted only when a handle shows it is a plain file of the recorded
  // size directly in one of our folders.
  std::wstring backup, backup_size;
  // Nothing happens when no backup record can be read. The leading :: picks the free function of
  // the same name, so this method does not call itself. The folders allowed are the install
  // folder, the earlier one and the work area.
  if (ReadBackupRecord(&backup, &backup_size))
    ::RemoveBackupCopy(backup, backup_size, {target.folder, target.previousFolder, target.folders.work});
}

void ProgramEffects::CommitStaged(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold,
                                  BeforeFilesChange before, Reply<ExtractOutcome> done) {
  OnFileThread<ExtractOutcome>(
      [target, hold, before] {
        // The stop-and-shortcut work runs before the commit, so both happen before the folder's
        // contents change.
        RunBeforeFilesChange(target, before);
        ExtractOutcome outcome;
        // A failed commit is reported as kExtractFailed, through the same ExtractOutcome shape the
        // Extract path returns.
        outcome.success = CommitOrDiscardStaging(target.folder, target.product.lockedFiles);
        if (!outcome.success) outcome.errorCode = kExtractFailed;
        return outcome;
      },
      done);
}

void ProgramEffects::Extract(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold,
                             BeforeFilesChange before, std::shared_ptr<CHeldPackage> package,
                             Reply<ExtractOutcome> done) {
  // The step is given an empty weak delegate, and its result comes back through Run and the reply
  // below. The callback it keeps lets the step itself choose when the stop-and-shortcut work runs.
  base::scoped_refptr<CExtractStep> step(
      new CExtractStep(base::WeakPtr<ExtractStepDelegate>(), target, [target, before] {
        RunBeforeFilesChange(target, before);
      }));
  // The package moves into the step on the calling thread, before the task is posted.
  step->SetPackage(std::move(package));
  OnFileThread<ExtractOutcome>(
      [step, hold] {
        ExtractOutcome outcome;
        outcome.success = step->Run(&outcome.errorCode);
        return outcome;
      },
      done);
}

void ProgramEffects::DiscardStaging(const InstallTarget& target) {
  const std::wstring folder = target.folder;
  // Gives no reply. The folder string is copied first, so the task does not depend on target's
  // lifetime. The leading :: calls the free function, not this method.
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([folder] { ::DiscardStaging(folder); }));
}

// Writes the language tag into the run's data folder; the leading :: on the call picks the free
// function rather than this method.
void ProgramEffects::WriteConfLanguage(const InstallTarget& target, const std::wstring& tag) {
  ::WriteConfLanguage(target.folders.data, tag);
}

void ProgramEffects::RunInstallers(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold,
                                   std::function<void()> ended, Reply<InstallStepsResult> done) {
  OnFileThread<InstallStepsResult>(
      [target, hold, ended] {
        // RunInstallSteps may call ended during its run; each call is posted to the UI thread. The
        // full result still arrives separately through done.
        return RunInstallSteps(target, [ended] {
          base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([ended] { ended(); }));
        });
      },
      done);
}

void ProgramEffects::Register(const InstallTarget& target, bool shortcut) {
  // The setup records and the high-DPI flag are always written. The desktop shortcut, with its
  // start-menu folder, is created only when shortcut is true.
  SetupRecords records;
  records.installFolder = target.folder;
  records.productFolder = target.productFolder();
  records.uninstallerExe = target.product.uninstallerExe;
  records.is64 = target.is64;
  WriteSetupRecords(records);
  WriteHighDpiFlag(target.playerPath());
  if (!shortcut) return;
  PlayerShortcut link;
  link.fileName = target.product.shortcutName;
  link.startMenuFolder = target.product.shortcutFolder;
  link.playerPath = target.playerPath();
  link.workingFolder = target.folder;
  link.arguments = target.product.startParameters;
  CreateDesktopShortcut(link);
}

bool ProgramEffects::StartPlayer(const InstallTarget& target) { return StartProduct(target); }

void ProgramEffects::CleanPackageFolder(const std::wstring& folder) { PostPackageFolderCleanup(folder); }

void ProgramEffects::RemoveOtherPackages(const std::wstring& folder, const std::wstring& keep) {
  // Fire-and-forget on the file thread; folder and keep are copied into the task. The leading ::
  // picks the free function.
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([folder, keep] { ::RemoveOtherPackages(folder, keep); }));
}

void ProgramEffects::RestartWindows() { RestartWindowsNow(); }

FlowParts ProgramFlowParts(const RunSettings& settings, FlowEffects* effects) {
  FlowParts parts;
  parts.transport = net::ProgramTransport();
  parts.clock = base::UiClock();
  parts.store = ProgramPackageStore();
  parts.effects = effects;
  // Leaving makeUnpacker unset gives the flow no streaming unpacker, so the package is unpacked
  // only once it has fully arrived.
  if (!settings.switches.unpackAfterDownload) parts.makeUnpacker = MakeStreamUnpacker;
  return parts;
}
