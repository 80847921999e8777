// Holds the Wine session's desktop for the whole test run.
//
// Wine starts its desktop process the first time a program needs the desktop
// window, hands it that program's standard error, and ends it again as soon
// as no program uses the desktop. A test that happens to be that first
// program leaves its output pipe open in the desktop process, and ctest then
// waits for every later test that keeps the desktop alive. scripts/with-wine
// starts this program with no pipes before the tests: the desktop process is
// started here and lives until the session ends (wineserver -k).
//
// With --shell the session gets its desktop shell: Wine's desktop process
// (explorer) serves the shell's desktop object to other programs, which
// then open things with the shell's rights, but it does not announce itself
// as the shell. Its desktop window is announced here, as Windows' shell
// announces its own.
//
// Without --shell a window of this program is announced instead: a shell
// process of the user whose token the downloader does the user's profile
// work with (without one it writes nothing there), but that opens nothing
// for anyone, as a shell whose desktop cannot be reached.
//
// Usage: desktop_keeper.exe READY_FILE [--shell] - the file is written once
// the desktop window exists (and is the shell window, with --shell).
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  HWND desktop = GetDesktopWindow();  // starts the desktop process unless it runs
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  typedef BOOL(WINAPI * SetShellFn)(HWND);
  auto set_shell = reinterpret_cast<SetShellFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
  if (argv && argc > 2 && lstrcmpW(argv[2], L"--shell") == 0) {
    if (!set_shell || (!set_shell(desktop) && GetShellWindow() != desktop)) return 1;
  } else if (set_shell && !GetShellWindow()) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"PlovexTestUserShell";
    RegisterClassW(&wc);
    HWND own = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               instance, nullptr);
    if (own) set_shell(own);
  }
  if (argv && argc > 1) {
    HANDLE f = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  // Messages are answered, so that nobody who sends to every window waits.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
