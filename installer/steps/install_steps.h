// The installation and launch steps: stopping the installed product's running
// processes, running the product's mirror and engine installers from the
// unpacked package, the finishing work after them, and starting the player.
// Everything reads the global product data (installPath, productFolder,
// playerExe, romVersion, playerVersion, dataPath, previousInstallPath,
// is64BitOs, debugMode, startParameters).
#pragma once
#include <windows.h>
#include <string>

#include "base/ref_counted.h"
#include "base/weak_ptr.h"
#include "installer/install_target.h"
#include "system/admin_folder.h"

// Time limits of the child programs, in milliseconds. A child past its limit
// is ended and counts as failed.
const int kMirrorInstallerTimeoutMs = 1800000;
// The engine installer sets up the engine's services and drivers, which takes
// minutes on a slow disk; one that runs twice as long as the mirror's limit
// hangs, and an installation must not wait for it for ever.
const int kEngineInstallerTimeoutMs = 3600000;

// Engine installer exit codes the flow knows.
const DWORD kEngineExitSuccess = 0;
const DWORD kEngineExitRebootNeeded = 109;
const DWORD kEngineExitFilesInUse = 101;
const DWORD kEngineExitNoAuthority = 103;
const DWORD kEngineExitGraphics = 104;

// The code reported when the engine installer did not run at all.
const int kEngineDidNotRun = -1;

// What the installer step tells the window.
struct InstallStepsResult {
  // The installers are done and the finishing work ran: the completion follows.
  bool success = false;
  // The engine installer asked for a restart (exit code 109).
  bool rebootNeeded = false;
  // On failure: the key of the fatal prompt ("Fileoccupied", "Authority", "Graphics").
  std::wstring promptKey;
  // On failure: the package brought no player program.
  bool playerMissing = false;
  // Whether the engine installer was present and ran, and its exit code
  // (kEngineDidNotRun when it was present but could not be run).
  bool engineFound = false;
  int engineExitCode = kEngineDidNotRun;
};

// The meaning of an engine installer result: success (perhaps with a
// restart), or failure with the prompt key to show.
struct EngineOutcome {
  bool success;
  bool rebootNeeded;
  const wchar_t* promptKey;  // empty on success
};
EngineOutcome EngineOutcomeFor(bool ran, DWORD exit_code);

// Implemented by the install flow's window; called on the UI thread.
class InstallStepsDelegate {
 public:
  // The installers are done (the installing progress creep stops): the
  // bar shows `fraction` (1.0).
  virtual void OnInstallersEnded(float fraction) = 0;
  // The step has ended. On success the window shows its completion (and the
  // restart question when rebootNeeded); on failure the fatal prompt of
  // result.promptKey.
  virtual void OnInstallStepsDone(const InstallStepsResult& result) = 0;

 protected:
  virtual ~InstallStepsDelegate() = default;
};

// Paths and command lines (exact texts of the child programs' interface).
std::wstring MirrorProgramPath(const std::wstring& install_path);    // \bin\Zazirizuridu\Zazirizuridu.exe
std::wstring MirrorInstallerPath(const std::wstring& install_path);  // \engine\mirrorinstaller.exe
std::wstring EngineInstallerPath(const std::wstring& install_path, const std::string& rom_version);
// "<installer>" -installpath:"<install_path>\bin"[ -debug]
std::wstring MirrorInstallerCommandLine(const std::wstring& installer, const std::wstring& install_path,
                                        bool debug);
// "<installer>" -silent -installpath:"<parent of install_path>\ZODaziri"[ -debug]
std::wstring EngineInstallerCommandLine(const std::wstring& installer, const std::wstring& install_path,
                                        bool debug);
// The text before the last backslash; empty when there is none.
std::wstring ParentFolderText(const std::wstring& path);

// Process stop (file thread): the running processes of the stop list whose
// image lies in the "bin" folder of the install folder or of the earlier
// installation are asked to close, then ended (system/product_processes.h);
// no program of the installation is run for it. Returns how many are gone.
int StopProductProcesses();

// The installation-finish work (file thread): finish report and reporter
// shutdown, removal of dataPath\7za.exe, conf.ini version, folder rights and
// the firewall rule.
void RunInstallFinishWork(const std::wstring& install_folder = Global().installPath);

// Product start. The command line: "\"%s\" %s" with the player path and the
// start parameters.
std::wstring ProductStartCommandLine();
// Logs and has the desktop shell start the player (with the desktop user's
// rights) with the installation folder as its current folder. Where no
// shell can, nothing is started: a notice (prompt "StartFromShortcut", not
// with "-auto") tells the user to start it from the desktop shortcut. The
// window sets its abort flag, posts the package clean-up and hides itself
// before, and closes itself after. True when the shell took the start (the
// flow does not act on a failure).
bool StartProduct();
// Posts to the file thread the removal of everything in the package folder.
void PostPackageFolderCleanup(const std::wstring& folder);

// The prompt of an install folder refused by the folder checks
// (system/admin_folder.h), its "{0}" the folder to blame: "FolderFileSystem"
// for a drive that stores no access lists, else "FolderOwner".
std::wstring InstallFolderRefusalText(const std::wstring& folder,
                                      AdminFolderStatus status = AdminFolderStatus::kForeignOwner);

// The installer step: mirror installer, engine installer, finishing work.
class CInstallSteps : public base::RefCountedThreadSafe<CInstallSteps> {
 public:
  explicit CInstallSteps(base::WeakPtr<InstallStepsDelegate> delegate);

  // Any thread: the step runs on the file thread; its progress and result
  // reach the delegate on the UI thread.
  void Start();

  // The step itself on the calling thread; on success the final progress
  // has been posted to the delegate. The result is not posted. The install
  // folders the flow held (system/admin_folder.h) are let go at its end.
  InstallStepsResult Run();

  // Set (any thread may read it) once the installers are done; the
  // installing progress creep stops on it.
  bool installFinished() const { return InterlockedCompareExchange(&finished_, 0, 0) != 0; }

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<CInstallSteps>;
  ~CInstallSteps() = default;

  InstallStepsResult RunHeld();
  void RunMirrorInstaller(const std::wstring& install_path, bool debug);
  // False when the flow must stop; *result is filled either way.
  bool RunEngineInstaller(const std::wstring& install_path, bool debug, InstallStepsResult* result);
  void PostProgress(float fraction);

  base::WeakPtr<InstallStepsDelegate> delegate_;
  // Taken where the step is made (the flow's thread), used on the file thread.
  InstallTarget target_;
  mutable volatile LONG finished_ = 0;
};
