// The installer's environment checks: operating system, rights, graphics,
// disk space and processors at start-up; the chosen installation folder; the
// restart offer after installation. A failing check names a prompt of the
// prompt table and, mostly, a short reason that goes into the exit event.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

// Both space checks ask for at least this many MiB.
const unsigned kRequiredFreeDiskMB = 2048;
// Time limit of the graphics probe.
const int kGraphicsToolTimeoutMs = 50000;

class CEnvironmentChecks {
 public:
  CEnvironmentChecks();

  // Start-up checks in their order (operating system, write access, graphics,
  // disk space of the package folder, processors); stops at the first failure
  // with promptText and exitReason set. Runs on the file thread.
  bool RunStartupChecks();
  // A folder can be made in the program-files folder.
  bool CheckWriteAccess();
  // The graphics probe reports OpenGL 2 or later, or gives no answer.
  bool CheckGraphicsVersion();
  // Free space of the installation drive (installPath); on failure reports the
  // exit event, shows the prompt and closes the main window.
  bool CheckInstallDriveSpace();
  // True (after showing `text` as a notice) when the folder's drive stores
  // no access lists (FAT, FAT32, exFAT): anyone could change the installed
  // programs there, so the folder is refused.
  bool RefuseVolumeWithoutAccessLists(const std::wstring& folder, const std::wstring& text);
  // Not inside a 360 Safe folder, no "%", and on a fixed disk.
  bool IsUsableInstallPath(const std::wstring& folder);
  // True (after a prompt) when the folder must be refused because its path
  // does not survive the system code page.
  bool WarnIfOutsideCodePage(const std::wstring& folder);
  // Asks whether to restart Windows now; the main window closes either way.
  void OfferRestart(const std::wstring& text);

  // Set by a failing check: the text to show and the reason of the exit event.
  std::wstring promptText;
  std::string exitReason;

  // What the checks ask of the machine. The defaults are the real probes;
  // the install flow supplies the built-in texts, tests replace entries.
  struct Probes {
    std::function<int()> osVersionCode;
    std::function<void(unsigned*, unsigned*)> processorInfo;
    std::function<unsigned()> physicalMemoryMB;
    std::function<unsigned(const std::wstring&)> freeDiskMB;
    std::function<std::wstring()> programFilesFolder;
    std::function<bool()> writeGraphicsTool;
    // Runs the graphics probe: true when it ran, *exit_code (starts at 1)
    // and its standard output filled as RunWithPipe does.
    std::function<bool(DWORD* exit_code, std::string* output)> runGraphicsTool;
    // File-system flags of a root such as "C:\"; false when unknown.
    std::function<bool(const std::wstring&, DWORD*)> fileSystemFlags;
    std::function<UINT(const std::wstring&)> driveType;
    std::function<UINT()> ansiCodePage;
    // The compiled-in Authority text of the current language.
    std::function<std::wstring()> builtinAuthorityText;
    std::function<void()> restartWindows;
  } probes;
};

// Restarts Windows at once ("cmd.exe /C shutdown /r /t 0", hidden).
void RestartWindowsNow();
