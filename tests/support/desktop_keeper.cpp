// Holds the Wine session's desktop for the whole test run, and stands in for
// the user's desktop shell.
//
// Wine starts its desktop process the first time a program needs the desktop
// window, hands it that program's standard error, and ends it again as soon
// as no program uses the desktop. A test that happens to be that first
// program leaves its output pipe open in the desktop process, and ctest then
// waits for every later test that keeps the desktop alive. scripts/with-wine
// starts this program with no pipes before the tests: the desktop process is
// started here and lives until the session ends (wineserver -k).
//
// On Windows the shell's window belongs to the user's own desktop shell, and
// the elevated program does the user's profile work with that process's
// token; Wine names no shell window. This program's window is the session's
// shell window, so that the program finds a desktop user as on Windows.
//
// Usage: desktop_keeper.exe READY_FILE - the file is written once the desktop
// window exists.
#include <windows.h>
#include <shellapi.h>

// In user32 but not in the SDK's headers.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  GetDesktopWindow();  // starts the desktop process unless it runs
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = instance;
  wc.lpszClassName = L"PlovexTestShell";
  RegisterClassW(&wc);
  HWND shell = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               instance, nullptr);
  if (shell && !GetShellWindow()) SetShellWindow(shell);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc > 1) {
    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  // Messages are answered, so that nobody who sends to every window waits.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
