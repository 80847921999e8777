// The sample player ("Plovex.exe"): records its start beside itself, loads
// its shared library and opens its resource file the way a real player holds
// them while it runs, and shows a small window until it is closed.
#include <windows.h>
#include "sample_common.h"

namespace {

const wchar_t kWindowClass[] = L"PlovexSamplePlayer";

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(dc, &rc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
      SetBkMode(dc, TRANSPARENT);
      DrawTextW(dc, L"Plovex player is running.", -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  const std::wstring folder = sample::ModuleFolder();
  // Held until the player ends: an installer cannot replace these meanwhile.
  HMODULE common = LoadLibraryW((folder + L"PlovexCommon.dll").c_str());
  HANDLE rcc = CreateFileW((folder + L"plovex.rcc").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  sample::RecordStart();

  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, kWindowClass, L"Plovex", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, 360, 200, nullptr, nullptr, instance, nullptr);
  if (hwnd) {
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
  }
  MSG msg;
  while (hwnd && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (rcc != INVALID_HANDLE_VALUE) CloseHandle(rcc);
  if (common) FreeLibrary(common);
  return 0;
}
