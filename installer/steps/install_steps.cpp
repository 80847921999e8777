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

namespace {

// The product's programs, stopped in this order before files are replaced.
const wchar_t* const kStopList[] = {
    L"7za.exe",           L"adb.exe",          L"Plovex.exe",
    L"ZODaziri.exe",      L"ZODaziriVMHandle.exe", L"ZODaziriVMSVC.exe",
    L"ZODaziri_unload.exe", L"Plovex_unload.exe", L"PlovexWing.exe",
};

// The product start's command-line buffer, in characters.
const size_t kStartCommandCapacity = 2604;

void CleanPackageFolder(std::wstring folder) { DeleteFolderShell(folder); }

}  // namespace

EngineOutcome EngineOutcomeFor(bool ran, DWORD exit_code) {
  if (ran && exit_code == kEngineExitSuccess) return {true, false, L""};
  if (ran && exit_code == kEngineExitRebootNeeded) return {true, true, L""};
  if (ran && exit_code == kEngineExitNoAuthority) return {false, false, L"Authority"};
  if (ran && exit_code == kEngineExitGraphics) return {false, false, L"Graphics"};
  // 101, any other code, or no run at all.
  return {false, false, L"Fileoccupied"};
}

std::wstring ProcessStopToolPath(const InstallTarget& target) {
  const std::wstring& root = target.previousFolder.empty() ? target.folder : target.previousFolder;
  return root + (target.is64 ? L"\\bin\\drvctl64.exe" : L"\\bin\\drvctl32.exe");
}

std::wstring ProcessStopCommandLine(const std::wstring& tool, DWORD pid) {
  std::wstring quoted;
  if (!QuoteCommandLinePath(tool, &quoted)) return std::wstring();
  return quoted + L" -c q -p " + std::to_wstring(pid);
}

std::wstring MirrorProgramPath(const std::wstring& install_path) {
  return install_path + L"\\bin\\Zazirizuridu\\Zazirizuridu.exe";
}

std::wstring MirrorInstallerPath(const std::wstring& install_path) {
  return install_path + L"\\engine\\mirrorinstaller.exe";
}

std::wstring EngineInstallerPath(const std::wstring& install_path, const std::string& rom_version) {
  return install_path + L"\\engine\\engine" + AnsiToWide(rom_version) + L".exe";
}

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

std::wstring ParentFolderText(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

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

bool IsProductProcessPath(const std::wstring& image_path, const std::wstring& product_folder) {
  return image_path.find(L"\\" + product_folder + L"\\bin\\") != std::wstring::npos;
}

int StopProductProcesses(const InstallTarget& target) {
  SIMLOG_ALWAYS(kFlowLogSource, "kill process");
  const std::wstring tool = ProcessStopToolPath(target);
  if (!IsFile(tool)) return 0;
  // It runs elevated: never from a folder that anyone but an administrator
  // could have filled.
  if (!IsAdminControlledProgram(tool)) {
    SIMLOG_ALWAYS(kFlowLogSource, "process stop tool not run, its folder is not an administrator's:%s",
                  WideToAnsi(tool).c_str());
    return 0;
  }
  const std::wstring& product_folder = target.productFolder();
  int stopped = 0;
  for (const wchar_t* name : kStopList) {
    for (DWORD pid : FindProcessesByName(name)) {
      std::wstring image;
      if (!GetProcessImagePath(pid, &image) || !IsProductProcessPath(image, product_folder)) continue;
      const std::wstring line = ProcessStopCommandLine(tool, pid);
      if (line.empty()) return stopped;
      DWORD code = 0;
      RunWithPipe(line, kProcessStopTimeoutMs, &code, nullptr, nullptr);
      ++stopped;
    }
  }
  return stopped;
}

void RunInstallFinishWork(const InstallTarget& target) {
  // Reports made after it are dropped.
  event_analytics::AnalyticsReporter::GetInstance()->ReportInstallFinish();

  const std::wstring& tool = target.folders.sevenZipTool;
  if (!tool.empty() && IsFile(tool)) DeleteFileForce(tool);

  WriteConfVersion(target.folders.data, target.product.playerVersion);
  EnsureInstallFolderSecurity(target.folder);
  AddApplicationRule(target.product.playerExe, target.playerPath());
}

std::wstring ProductStartCommandLine(const InstallTarget& target) {
  std::vector<wchar_t> buf(kStartCommandCapacity, L'\0');
  _snwprintf(buf.data(), kStartCommandCapacity, L"\"%ls\" %ls", target.playerPath().c_str(),
             target.product.startParameters.c_str());
  buf[kStartCommandCapacity - 1] = L'\0';
  return std::wstring(buf.data());
}

bool StartProduct(const InstallTarget& target) {
  SIMLOG_DEBUG(kFlowLogSource, "User click to start immediately");
  std::wstring line = ProductStartCommandLine(target);
  SIMLOG_ALWAYS(kFlowLogSource, "Startup Param:%s", WideToAnsi(line).c_str());
  const std::wstring player = target.playerPath();
  std::wstring quoted;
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

  DeleteFileForce(EngineInstallerPath(target.folder, target.product.romVersion));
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
  DWORD code = static_cast<DWORD>(kEngineDidNotRun);
  bool ran = !line.empty() && RunWithPipe(line, kMirrorInstallerTimeoutMs, &code, nullptr, nullptr);
  if (ran && code == 0) {
    SIMLOG_ALWAYS(kFlowLogSource, "install mirror success.");
  } else {
    SIMLOG_ALWAYS(kFlowLogSource, "install mirror failed.exit code is:%d", static_cast<int>(code));
  }
  DeleteFileForce(installer);
}

bool RunEngineInstaller(const InstallTarget& target, InstallStepsResult* result) {
  const std::wstring& install_path = target.folder;
  const std::wstring installer = EngineInstallerPath(install_path, target.product.romVersion);
  if (!IsFile(installer)) {
    SIMLOG_ALWAYS(kFlowLogSource, "engine not exist!");
    result->engineFound = false;
    return true;
  }
  result->engineFound = true;
  const std::wstring line = EngineInstallerCommandLine(installer, install_path, target.debug);
  SIMLOG_DEBUG(kFlowLogSource, "install engine cmd:%s", WideToAnsi(line).c_str());
  DWORD code = static_cast<DWORD>(kEngineDidNotRun);
  bool ran = !line.empty() && RunWithPipe(line, kEngineInstallerTimeoutMs, &code, nullptr, nullptr);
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
    result->rebootNeeded = true;
    return true;
  }
  reporter->ReportInstallFail(std::to_string(result->engineExitCode));
  SIMLOG_ALWAYS(kFlowLogSource, "install engine failed.exit code is:%d", result->engineExitCode);
  result->promptKey = outcome.promptKey;
  return false;
}

}  // namespace
