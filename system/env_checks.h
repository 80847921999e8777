// The installer's environment checks: operating system, rights, graphics,
// disk space and processors at start-up; the chosen installation folder; the
// restart offer after installation. A failing check names a prompt of the
// prompt table and, mostly, a short reason that goes into the exit event.
#pragma once
#include <windows.h>
#include <functional>
#include <string>

#include "app/prompt_texts.h"

// Both space checks ask for at least this many MiB.
const unsigned kRequiredFreeDiskMB = 2048;
// Time limit of the graphics probe.
const int kGraphicsToolTimeoutMs = 50000;

// What the checks need to know of the run.
struct EnvCheckSettings {
  PromptTexts prompts;
  int languageCode = 0;        // picks the built-in Authority text
  bool international = false;  // the international edition takes any folder name
  std::wstring packageVolume;  // a folder on the volume that will hold the package
  std::wstring graphicsTool;   // where the graphics probe is written and run from
  bool is64 = false;           // which graphics probe suits the system
};

class CEnvironmentChecks {
 public:
  explicit CEnvironmentChecks(const EnvCheckSettings& settings = EnvCheckSettings());

  // Start-up checks in their order (operating system, write access, graphics,
  // disk space of the package folder, processors); stops at the first failure
  // with promptText and exitReason set. Runs on the file thread.
  bool RunStartupChecks();
  // A folder can be made in the program-files folder.
  bool CheckWriteAccess();
  // The graphics probe reports OpenGL 2 or later, or gives no answer.
  bool CheckGraphicsVersion();
  // Free space of the drive of `install_folder`; on failure promptText and
  // exitReason are set and the exit event is reported (the caller shows
  // the prompt).
  bool CheckInstallDriveSpace(const std::wstring& install_folder);
  // The folder's drive is formatted FAT32 (the caller warns with "Fat").
  bool IsOnFat32(const std::wstring& folder);
  // The folder's drive stores no access lists (FAT, FAT32, exFAT): anyone
  // could change the installed programs there, and the folder is refused
  // (the caller says why with "FolderFileSystem"). A drive that cannot be
  // asked is left to the folder's own checks.
  bool StoresNoAccessLists(const std::wstring& folder);
  // Not inside a 360 Safe folder, no "%", and on a fixed disk.
  bool IsUsableInstallPath(const std::wstring& folder);
  // The folder must be refused because its path does not survive the
  // system code page (the caller shows "Character").
  bool IsOutsideCodePage(const std::wstring& folder);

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
    // File-system name of a root such as "C:\" (empty when unknown).
    std::function<std::wstring(const std::wstring&)> fileSystemName;
    // File-system flags of a root such as "C:\"; false when unknown.
    std::function<bool(const std::wstring&, DWORD*)> fileSystemFlags;
    std::function<UINT(const std::wstring&)> driveType;
    std::function<UINT()> ansiCodePage;
    // The compiled-in Authority text of the current language.
    std::function<std::wstring()> builtinAuthorityText;
    // Reports the exit event of a failed check (by default it is logged).
    std::function<void(const std::string& reason)> reportExit;
  } probes;

 private:
  EnvCheckSettings settings_;
};

// Restarts Windows at once ("cmd.exe /C shutdown /r /t 0", hidden).
void RestartWindowsNow();
