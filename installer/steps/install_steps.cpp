/*
 * Runs the installation's steps once the package's files are in the install folder: stopping the
 * product's processes, running the two bundled installers, the finishing work and starting the
 * player. RunInstallSteps sets the order: the mirror installer, whose result is only logged, then
 * the engine installer, whose exit code EngineOutcomeFor turns into go on, reboot or stop with a
 * prompt key. After that the engine installer is deleted, the caller's callback runs and, when the
 * player file exists, RunInstallFinishWork registers it. The helpers build paths and quoted
 * command lines; an empty command line means a path could not be quoted, and then that installer
 * is not run.
 */
#include "installer/steps/install_steps.h"

#include <cwchar>
#include <vector>

#include "analytics/analytics_reporter.h"
#include "app/config_file.h"
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/desktop_shell_open.h"
#include "system/file_util.h"
#include "system/firewall.h"
#include "system/folder_access.h"
#include "system/process_util.h"
#include "system/product_processes.h"

namespace {

// The product's programs, stopped in this order before files are replaced.
const wchar_t* const kStopList[] = {
    L"7za.exe",           L"adb.exe",          L"Plovex.exe",
    L"ZODaziri.exe",      L"ZODaziriVMHandle.exe", L"ZODaziriVMSVC.exe",
    L"ZODaziri_unload.exe", L"Plovex_unload.exe", L"PlovexWing.exe",
};

// The product start's command-line buffer, in characters.
const size_t kStartCommandCapacity = 2604;

// Runs on the file thread, posted by PostPackageFolderCleanup; the folder is taken by value
// because the closure keeps its own copy.
void CleanPackageFolder(std::wstring folder) { DeleteFolderShell(folder); }

}  // namespace

// A run that did not happen gives "Fileoccupied" whatever exit_code holds. A run that ends with
// the reboot code counts as success but asks for a reboot.
EngineOutcome EngineOutcomeFor(bool ran, DWORD exit_code) {
  if (ran && exit_code == kEngineExitSuccess) return {true, false, L""};
  if (ran && exit_code == kEngineExitRebootNeeded) return {true, true, L""};
  if (ran && exit_code == kEngineExitNoAuthority) return {false, false, L"Authority"};
  if (ran && exit_code == kEngineExitGraphics) return {false, false, L"Graphics"};
  // 101, any other code, or no run at all.
  return {false, false, L"Fileoccupied"};
}

std::wstring MirrorProgramPath(const std::wstring& install_path) {
  return install_path + L"\\bin\\Zazirizuridu\\Zazirizuridu.exe";
}

std::wstring MirrorInstallerPath(const std::wstring& install_path) {
  return install_path + L"\\engine\\mirrorinstaller.exe";
}

// With rom_version "12", "C:\P" gives "C:\P\engine\engine12.exe"; StopProductProcesses builds the
// same file name.
std::wstring EngineInstallerPath(const std::wstring& install_path, const std::string& rom_version) {
  return install_path + L"\\engine\\engine" + AnsiToWide(rom_version) + L".exe";
}

// Empty when either path cannot be quoted; RunMirrorInstaller then does not run it. The folder
// passed is the install folder's "bin".
std::wstring MirrorInstallerCommandLine(const std::wstring& installer, const std::wstring& install_path,
                                        bool debug) {
  std::wstring quoted_installer, quoted_folder;
  if (!QuoteCommandLinePath(installer, &quoted_installer) ||
      !QuoteCommandLinePath(install_path + L"\\bin", &quoted_folder))
    return std::wstring();
  std::wstring line = quoted_installer + L" -installpath:" + quoted_folder;
  if (debug) line += L" -debug";
  return line;
}

// "C:\Games\P" gives "C:\Games"; a path without a backslash gives an empty string.
std::wstring ParentFolderText(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The engine goes into a folder beside the install folder, not inside it; empty when a path cannot
// be quoted.
std::wstring EngineInstallerCommandLine(const std::wstring& installer, const std::wstring& install_path,
                                        bool debug) {
  std::wstring quoted_installer, quoted_folder;
  if (!QuoteCommandLinePath(installer, &quoted_installer) ||
      !QuoteCommandLinePath(ParentFolderText(install_path) + L"\\ZODaziri", &quoted_folder))
    return std::wstring();
  std::wstring line = quoted_installer + L" -silent -installpath:" + quoted_folder;
  if (debug) line += L" -debug";
  return line;
}

int StopProductProcesses(const InstallTarget& target) {
  SIMLOG_ALWAYS(kFlowLogSource, "kill process");
  // No program of the installation runs for this: whoever could write the
  // folder could have replaced it. The product's processes are asked to
  // close and then ended by us, the earlier installation's as well.
  std::vector<std::wstring> folders = {target.folder};
  // The earlier installation's folder is searched too, so its processes are stopped before files
  // are replaced.
  if (!target.previousFolder.empty()) folders.push_back(target.previousFolder);
  std::vector<std::wstring> names(std::begin(kStopList), std::end(kStopList));
  // An earlier run ended half way may have left the product's installers
  // running: they hold the engine folder's files.
  names.push_back(L"mirrorinstaller.exe");
  // The same name EngineInstallerPath builds, so an engine installer left running by an earlier
  // run is stopped as well.
  names.push_back(L"engine" + AnsiToWide(target.product.romVersion) + L".exe");
  const std::vector<RunningProcess> running = FindProductProcesses(names, folders);
  for (const RunningProcess& p : running)
    SIMLOG_ALWAYS(kFlowLogSource, "stopping %s (%lu)", WideToAnsi(p.image).c_str(), p.pid);
  return StopProcesses(running, folders, kProductCloseGraceMs);
}

void RunInstallFinishWork(const InstallTarget& target) {
  // Reports made after it are dropped.
  event_analytics::AnalyticsReporter::GetInstance()->ReportInstallFinish();

  const std::wstring& tool = target.folders.sevenZipTool;
  // The unpacking tool is no longer needed once the files are in place; a missing one is skipped.
  if (!tool.empty() && IsFile(tool)) DeleteFileForce(tool);

  WriteConfVersion(target.folders.data, target.product.playerVersion);
  // Lists are rewritten only on folders we made or the records name.
  if (HeldInstallFolderFacts(target.folder).ours)
    EnsureInstallFolderSecurity(target.folder);
  else
    SIMLOG_ALWAYS(kFlowLogSource, "install folder list left as found: %s", WideToAnsi(target.folder).c_str());
  // Added whether or not the folder's list was rewritten.
  AddApplicationRule(target.product.playerExe, target.playerPath());
}

// The text is capped at the buffer's size: a longer player path and parameters are cut off at 2603
// characters.
std::wstring ProductStartCommandLine(const InstallTarget& target) {
  std::vector<wchar_t> buf(kStartCommandCapacity, L'\0');
  _snwprintf(buf.data(), kStartCommandCapacity, L"\"%ls\" %ls", target.playerPath().c_str(),
             target.product.startParameters.c_str());
  // _snwprintf writes no terminator when the text fills the buffer, so the last character is set
  // here.
  buf[kStartCommandCapacity - 1] = L'\0';
  return std::wstring(buf.data());
}

// The built command line is only logged; the shell receives the player and its parameters
// separately, with the install folder as the working folder.
bool StartProduct(const InstallTarget& target) {
  SIMLOG_DEBUG(kFlowLogSource, "User click to start immediately");
  std::wstring line = ProductStartCommandLine(target);
  SIMLOG_ALWAYS(kFlowLogSource, "Startup Param:%s", WideToAnsi(line).c_str());
  const std::wstring player = target.playerPath();
  std::wstring quoted;
  // A player path that cannot be quoted is not started at all.
  if (!QuoteCommandLinePath(player, &quoted)) return false;
  // The player runs with the desktop user's rights: the desktop shell starts
  // it. Where no shell can, nothing is started with ours in its place.
  const char* why = "";
  if (OpenThroughDesktopShell(player, target.product.startParameters, target.folder, &why)) return true;
  SIMLOG_ALWAYS(kFlowLogSource, "Player not started (%s): start it from the desktop shortcut", why);
  return false;
}

void PostPackageFolderCleanup(const std::wstring& folder) {
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&CleanPackageFolder, folder));
}

namespace {

void RunMirrorInstaller(const InstallTarget& target);
// False when the flow must stop; *result is filled either way.
bool RunEngineInstaller(const InstallTarget& target, InstallStepsResult* result);

}  // namespace

InstallStepsResult RunInstallSteps(const InstallTarget& target, const std::function<void()>& installers_ended) {
  RunMirrorInstaller(target);

  InstallStepsResult result;
  if (!RunEngineInstaller(target, &result)) return result;

  // Reached after the engine installer succeeded, asked for a reboot or was absent; when it failed
  // it stays.
  DeleteFileForce(EngineInstallerPath(target.folder, target.product.romVersion));
  // Runs only after both installers are done, and before the player check, so it is called even
  // when the player is missing.
  if (installers_ended) installers_ended();
  // A package without the player: nothing is registered (rights, firewall,
  // records, shortcut) for a program that is not there.
  if (!IsFile(target.playerPath())) {
    SIMLOG_ALWAYS(kFlowLogSource, "player not installed:%s", WideToAnsi(target.playerPath()).c_str());
    result.playerMissing = true;
    return result;
  }
  RunInstallFinishWork(target);
  result.success = true;
  return result;
}

namespace {

void RunMirrorInstaller(const InstallTarget& target) {
  const std::wstring& install_path = target.folder;
  if (!IsFile(MirrorProgramPath(install_path))) {
    SIMLOG_ALWAYS(kFlowLogSource, "plovex mirror not exist.");
    return;
  }
  const std::wstring installer = MirrorInstallerPath(install_path);
  if (!IsFile(installer)) {
    SIMLOG_ALWAYS(kFlowLogSource, "plovex mirrorinstaller not exist.");
    return;
  }
  const std::wstring line = MirrorInstallerCommandLine(installer, install_path, target.debug);
  SIMLOG_DEBUG(kFlowLogSource, "install mirror cmd:%s", WideToAnsi(line).c_str());
  // Starts as kEngineDidNotRun, so the log shows that value when the installer did not run.
  DWORD code = static_cast<DWORD>(kEngineDidNotRun);
  bool ran = !line.empty() && RunWithPipe(line, kMirrorInstallerTimeoutMs, &code, nullptr, nullptr);
  // A failed mirror install is only logged; the flow goes on to the engine.
  if (ran && code == 0) {
    SIMLOG_ALWAYS(kFlowLogSource, "install mirror success.");
  } else {
    SIMLOG_ALWAYS(kFlowLogSource, "install mirror failed.exit code is:%d", static_cast<int>(code));
  }
  // Deleted whatever the result, so a later run does not find it and run it again.
  DeleteFileForce(installer);
}

bool RunEngineInstaller(const InstallTarget& target, InstallStepsResult* result) {
  const std::wstring& install_path = target.folder;
  const std::wstring installer = EngineInstallerPath(install_path, target.product.romVersion);
  if (!IsFile(installer)) {
    SIMLOG_ALWAYS(kFlowLogSource, "engine not exist!");
    result->engineFound = false;
    // A package without an engine installer is not a failure: the flow goes on with engineFound
    // false.
    return true;
  }
  result->engineFound = true;
  const std::wstring line = EngineInstallerCommandLine(installer, install_path, target.debug);
  SIMLOG_DEBUG(kFlowLogSource, "install engine cmd:%s", WideToAnsi(line).c_str());
  DWORD code = static_cast<DWORD>(kEngineDidNotRun);
  bool ran = !line.empty() && RunWithPipe(line, kEngineInstallerTimeoutMs, &code, nullptr, nullptr);
  // kEngineDidNotRun when there was no run, so the report and the log below tell it apart from a
  // real exit code.
  result->engineExitCode = ran ? static_cast<int>(code) : kEngineDidNotRun;

  EngineOutcome outcome = EngineOutcomeFor(ran, code);
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  if (outcome.success && !outcome.rebootNeeded) {
    SIMLOG_ALWAYS(kFlowLogSource, "install engine success.");
    return true;
  }
  if (outcome.rebootNeeded) {
    // Posted before the finish report, so it goes out before the shutdown.
    reporter->ReportInstallFail(std::to_string(code));
    // The flow goes on to the finishing work; the reboot is left to the caller.
    result->rebootNeeded = true;
    return true;
  }
  reporter->ReportInstallFail(std::to_string(result->engineExitCode));
  SIMLOG_ALWAYS(kFlowLogSource, "install engine failed.exit code is:%d", result->engineExitCode);
  // The key the flow shows the user: "Authority", "Graphics" or "Fileoccupied".
  result->promptKey = outcome.promptKey;
  return false;
}

}  // namespace
