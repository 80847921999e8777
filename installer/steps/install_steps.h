// The installation and launch steps: stopping the installed product's running
// processes, running the product's mirror and engine installers from the
// unpacked package, the finishing work after them, and starting the player.
// Everything works on the install target the flow decided.
#pragma once
#include <windows.h>
#include <string>

#include <functional>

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
int StopProductProcesses(const InstallTarget& target);

// The installation-finish work (file thread): finish report and reporter
// shutdown, removal of the work area's 7za.exe, conf.ini version, folder
// rights and the firewall rule.
void RunInstallFinishWork(const InstallTarget& target);

// Product start. The command line: "\"%s\" %s" with the player path and the
// start parameters.
std::wstring ProductStartCommandLine(const InstallTarget& target);
// Logs and has the desktop shell start the player (with the desktop user's
// rights) with the installation folder as its current folder. Where no
// shell can, nothing is started (the flow then tells the user to start it
// from the desktop shortcut). True when the shell took the start.
bool StartProduct(const InstallTarget& target);
// Posts to the file thread the removal of everything in the package folder.
void PostPackageFolderCleanup(const std::wstring& folder);

// The installer step on the calling thread (the file thread): the mirror
// installer, the engine installer and the finishing work.
// `installers_ended` runs on this thread once the installers are done and
// before the finishing work (the bar is full from then on).
InstallStepsResult RunInstallSteps(const InstallTarget& target, const std::function<void()>& installers_ended);
