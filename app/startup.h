// Start-up steps of the shell: command line, debug switch, identity and
// shortcut names, derived folders with the log start, own version.
#pragma once
#include <windows.h>
#include <string>
#include "app/global.h"

// Option values longer than this are cut (the value buffer holds 2085 units).
const size_t kMaxOptionValue = 2084;

// The argument loop alone: fills the option fields of g. An option is
// recognised only at the start of its argument.
void ParseArguments(const wchar_t* commandLine, CGlobal& g);
// The debug environment variable "JirssvYxxgs8714": a non-empty value sets
// g.debugMode (never clears it), unless the process runs elevated.
void ReadDebugVariable(CGlobal& g, bool elevated);
// macAddress, channelId and channelToken by languageCode.
void SetIdentity(CGlobal& g);
// The two halves: the channel identifier and token by languageCode, and the
// adapter address (slow: the application run reads it once the window is up).
void SetChannelIdentity(CGlobal& g);
void ReadMacAddress();
// shortcutName, uninstallShortcutName and shortcutFolder by languageCode.
void SetShortcutNames(CGlobal& g);

// The whole parse on Global(): the argument loop, then the debug variable,
// conf.ini and the language decision, the channel identity and the shortcut
// names. Never fails the start.
bool ParseCommandLine(const wchar_t* commandLine);

// Root of the default installation folder: "D:\Program Files" when D: is a
// fixed disk whose file system stores access lists (NTFS, ReFS), else the
// system's program-files folder.
std::wstring DefaultInstallRoot(bool vistaOrLater, bool fixedDriveD, const std::wstring& fileSystemOfD,
                                const std::wstring& programFiles);
// packagePath, logPath and dataPath from the configuration object.
void DerivePaths(CGlobal& g);
// Where the log goes when no desktop user is found: the work area's "log".
std::wstring LogFolderWithoutDesktopUser(const std::wstring& work_area);
// installPath: root + "\" + productFolder, or the "-installpath:" folder
// when the folder checks of a typed folder accept it (a drive root becomes
// root + productFolder); a refused one is logged and the default stays.
void DeriveInstallPath(CGlobal& g, const std::wstring& root);
// DerivePaths, the log folder and the log start, the first log line and
// installPath (the window shows it), as the application run needs them.
void DerivePathsAndStartLog();
// What nothing before the main window's first frame needs, started right
// after it: the file and IO threads (each start waits for its thread to
// run).
void PrepareAfterWindow();

// "a.b.c.d" of the module's fixed file version, empty without one.
std::string ProgramVersionText(HMODULE module);
// The start lines: language, edition (debug only) and "-installpath:" (debug only).
void WriteStartLogLines();
