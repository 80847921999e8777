// Starts programs and opens web pages for the user with the desktop user's
// own rights. The downloader runs elevated; what it starts for the user (the
// player, links, the help page) must not inherit that. The desktop shell runs
// with the user's normal rights, so it is asked to do the opening: from the
// shell's window to its desktop view, the view's scripting object, and its
// ShellExecute. Where no shell runs (or it cannot be reached) nothing is
// started with our rights in its place: the caller tells the user what to
// open themselves.
#pragma once
#include <windows.h>
#include <string>

// What was found on the way to the desktop shell.
struct DesktopShellFindings {
  bool shellWindow = false;  // the system names a shell window
  DWORD shellProcessId = 0;  // the process of that window
  DWORD ownProcessId = 0;
  HRESULT reach = E_FAIL;    // walking to the shell's ShellExecute
};

enum DesktopOpenRoute {
  kOpenThroughDesktopShell,
  kOpenDirectly,
};

// Which way to open, from what was found; *why says why not through the
// shell (for the caller's log), or is left alone.
DesktopOpenRoute ChooseDesktopOpenRoute(const DesktopShellFindings& found, const char** why);

// Asks the desktop shell to open `target` ("open" verb, shown normally) with
// `arguments` in `folder` (either may be empty). True when the shell took
// the request; false with *why set when the caller must open it itself.
bool OpenThroughDesktopShell(const std::wstring& target, const std::wstring& arguments,
                             const std::wstring& folder, const char** why);
