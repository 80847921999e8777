#include "installer/steps/install_steps.h"

#include <cwchar>
#include <vector>

#include "analytics/analytics_reporter.h"
#include "app/config_file.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/post_task_and_reply.h"
#include "base/file_kind.h"
#include "base/message_loop.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/desktop_shell_open.h"
#include "system/file_util.h"
#include "system/firewall.h"
#include "system/folder_access.h"
#include "system/install_prompts.h"
#include "system/process_util.h"
#include "system/product_processes.h"
#include "system/product_paths.h"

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

int StopProductProcesses() {
  SIMLOG_ALWAYS(kFlowLogSource, "kill process");
  // No program of the installation runs for this: whoever could write the
  // folder could have replaced it. The product's processes are asked to
  // close and then ended by us, the earlier installation's as well.
  const CGlobal& g = Global();
  std::vector<std::wstring> folders = {g.installPath};
  if (!g.previousInstallPath.empty()) folders.push_back(g.previousInstallPath);
  const std::vector<std::wstring> names(std::begin(kStopList), std::end(kStopList));
  const std::vector<RunningProcess> running = FindProductProcesses(names, folders);
  for (const RunningProcess& p : running)
    SIMLOG_ALWAYS(kFlowLogSource, "stopping %s (%lu)", WideToAnsi(p.image).c_str(), p.pid);
  return StopProcesses(running, folders, kProductCloseGraceMs);
}

std::wstring InstallFolderRefusalText(const std::wstring& folder, AdminFolderStatus status) {
  if (status == AdminFolderStatus::kNoAccessLists)
    return Global().prompts.With(L"FolderFileSystem", folder,
                                 L"The drive of the folder {0} stores no access rights (FAT or exFAT): anyone could "
                                 L"change the installed programs there. Please choose a folder on an NTFS drive.");
  return Global().prompts.With(L"FolderOwner", folder,
                               L"Users other than administrators can change the folder {0}: the installer installs "
                               L"nothing into it. Please choose another folder.");
}

void RunInstallFinishWork(const std::wstring& install_folder) {
  const CGlobal& g = Global();
  // Reports made after it are dropped.
  event_analytics::AnalyticsReporter::GetInstance()->ReportInstallFinish();

  const std::wstring tool = g.workPath + L"\\7za.exe";
  if (IsFile(tool)) DeleteFileForce(tool);

  WriteConfVersion(g.playerVersion);
  // Lists are rewritten only on folders we made or the records name.
  if (HeldInstallFolderFacts(install_folder).ours)
    EnsureInstallFolderSecurity(install_folder);
  else
    SIMLOG_ALWAYS(kFlowLogSource, "install folder list left as found: %s", WideToAnsi(install_folder).c_str());
  RegisterPlayerWithFirewall();
}

std::wstring ProductStartCommandLine() {
  std::vector<wchar_t> buf(kStartCommandCapacity, L'\0');
  _snwprintf(buf.data(), kStartCommandCapacity, L"\"%ls\" %ls", PlayerPath().c_str(),
             Global().startParameters.c_str());
  buf[kStartCommandCapacity - 1] = L'\0';
  return std::wstring(buf.data());
}

bool StartProduct() {
  SIMLOG_DEBUG(kFlowLogSource, "User click to start immediately");
  std::wstring line = ProductStartCommandLine();
  SIMLOG_ALWAYS(kFlowLogSource, "Startup Param:%s", WideToAnsi(line).c_str());
  const std::wstring folder = Global().installPath;
  std::wstring quoted;
  if (!QuoteCommandLinePath(PlayerPath(), &quoted)) return false;
  // The player runs with the desktop user's rights: the desktop shell starts
  // it. Where no shell can, nothing is started with ours in its place: the
  // user is told to start it from the desktop shortcut.
  const char* why = "";
  if (OpenThroughDesktopShell(PlayerPath(), Global().startParameters, folder, &why)) return true;
  SIMLOG_ALWAYS(kFlowLogSource, "Player not started (%s): start it from the desktop shortcut", why);
  if (!Global().autoUpgrade)
    PromptPresenter()->ShowPrompt(L"StartFromShortcut",
                                  Global().prompts.With(L"StartFromShortcut", std::wstring(),
                                                        L"Plovex is installed. Please start it from the Plovex "
                                                        L"shortcut on your desktop."),
                                  kPromptKindNotice);
  return false;
}

void PostPackageFolderCleanup(const std::wstring& folder) {
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&CleanPackageFolder, folder));
}

CInstallSteps::CInstallSteps(base::WeakPtr<InstallStepsDelegate> delegate)
    : delegate_(delegate), target_(InstallTarget::OfRun()) {}

void CInstallSteps::Start() {
  base::scoped_refptr<CInstallSteps> self(this);
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE, [self] { return self->Run(); }, delegate_, &InstallStepsDelegate::OnInstallStepsDone);
}

InstallStepsResult CInstallSteps::Run() {
  // The install folders stay held (since the flow checked them) until the
  // flow has written the records, the shortcut and the firewall rule.
  return RunHeld();
}

InstallStepsResult CInstallSteps::RunHeld() {
  const CGlobal& g = Global();
  const std::wstring install_path = target_.folder;
  const bool debug = g.debugMode;

  RunMirrorInstaller(install_path, debug);

  InstallStepsResult result;
  if (!RunEngineInstaller(install_path, debug, &result)) return result;

  DeleteFileForce(EngineInstallerPath(install_path, g.romVersion));
  InterlockedExchange(&finished_, 1);
  PostProgress(1.0f);
  // A package without the player: nothing is registered (rights, firewall,
  // records, shortcut) for a program that is not there.
  if (!IsFile(PlayerPath())) {
    SIMLOG_ALWAYS(kFlowLogSource, "player not installed:%s", WideToAnsi(PlayerPath()).c_str());
    result.playerMissing = true;
    return result;
  }
  RunInstallFinishWork(install_path);
  result.success = true;
  return result;
}

void CInstallSteps::RunMirrorInstaller(const std::wstring& install_path, bool debug) {
  if (!IsFile(MirrorProgramPath(install_path))) {
    SIMLOG_ALWAYS(kFlowLogSource, "plovex mirror not exist.");
    return;
  }
  const std::wstring installer = MirrorInstallerPath(install_path);
  if (!IsFile(installer)) {
    SIMLOG_ALWAYS(kFlowLogSource, "plovex mirrorinstaller not exist.");
    return;
  }
  const std::wstring line = MirrorInstallerCommandLine(installer, install_path, debug);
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

bool CInstallSteps::RunEngineInstaller(const std::wstring& install_path, bool debug,
                                       InstallStepsResult* result) {
  const std::wstring installer = EngineInstallerPath(install_path, Global().romVersion);
  if (!IsFile(installer)) {
    SIMLOG_ALWAYS(kFlowLogSource, "engine not exist!");
    result->engineFound = false;
    return true;
  }
  result->engineFound = true;
  const std::wstring line = EngineInstallerCommandLine(installer, install_path, debug);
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

void CInstallSteps::PostProgress(float fraction) {
  base::PostToThread(base::THREAD_UI,
                     base::MakeMethodClosure(new base::WeakPtr<InstallStepsDelegate>(delegate_),
                                             &InstallStepsDelegate::OnInstallersEnded, fraction));
}
