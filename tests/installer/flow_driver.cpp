// Drives the downloader's main window from outside, the way a user's clicks
// reach it: mouse messages at a point of the window.
//
//   flow_driver wait SECONDS        waits until the main window is visible
//   flow_driver click X Y           left click at X,Y (window coordinates)
//   flow_driver exists              exit code 0 while the main window exists
//   flow_driver dismiss SECONDS     closes the prompt dialog once it shows
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

const wchar_t kMainWindowClass[] = L"PlovexSkinMainWindow";

HWND MainWindow() {
  HWND hwnd = FindWindowW(kMainWindowClass, nullptr);
  return (hwnd && IsWindowVisible(hwnd)) ? hwnd : nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && wcscmp(argv[1], L"wait") == 0) {
    DWORD limit = GetTickCount() + DWORD(_wtoi(argv[2])) * 1000;
    while (GetTickCount() < limit) {
      if (MainWindow()) return 0;
      Sleep(100);
    }
    fprintf(stderr, "flow_driver: no main window\n");
    return 1;
  }
  if (argc >= 4 && wcscmp(argv[1], L"click") == 0) {
    HWND hwnd = MainWindow();
    if (!hwnd) {
      fprintf(stderr, "flow_driver: no main window\n");
      return 1;
    }
    LPARAM at = MAKELPARAM(_wtoi(argv[2]), _wtoi(argv[3]));
    PostMessageW(hwnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(hwnd, WM_LBUTTONUP, 0, at);
    return 0;
  }
  if (argc >= 2 && wcscmp(argv[1], L"exists") == 0) return FindWindowW(kMainWindowClass, nullptr) ? 0 : 1;
  if (argc >= 3 && wcscmp(argv[1], L"dismiss") == 0) {
    DWORD limit = GetTickCount() + DWORD(_wtoi(argv[2])) * 1000;
    while (GetTickCount() < limit) {
      HWND prompt = FindWindowW(L"PlovexSkinDialog", nullptr);
      if (prompt && IsWindowVisible(prompt)) return PostMessageW(prompt, WM_CLOSE, 0, 0) ? 0 : 1;
      Sleep(100);
    }
    fprintf(stderr, "flow_driver: no prompt\n");
    return 1;
  }
  fprintf(stderr, "usage: flow_driver wait SECONDS | click X Y | exists | dismiss SECONDS\n");
  return 2;
}
