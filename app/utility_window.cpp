/*
 * Runs the shell's single-instance window pair. CreateUtilityWindow registers a hidden popup under
 * the configured class and title. Its WM_CREATE stamps the instance mark, records the handle in
 * Global() and builds a plain main window, kept in g_main. The hidden window answers the hand-over
 * message by raising that main window. Destroying the hidden window destroys the main window too,
 * and the main window's WM_DESTROY ends the UI loop.
 */
#include "app/utility_window.h"
#include "app/global.h"
#include "app/language.h"
#include "app/single_instance.h"
#include "log/log.h"

const wchar_t kPlaceholderMainClass[] = L"PlovexPlaceholderMainWindow";

namespace {

// The main window of this process. Its own WM_DESTROY clears it, so the utility window never acts
// on a destroyed handle.
HWND g_main = nullptr;

LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      // Keeps the text 16 pixels in from each edge.
      InflateRect(&rc, -16, -16);
      DrawTextW(dc, L"Plovex Downloader\n\nThe install flow is not built yet.", -1, &rc,
                DT_CENTER | DT_WORDBREAK);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      g_main = nullptr;
      PostQuitMessage(0);  // the main window's end is the end of the UI loop
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

HWND CreateMainWindow(HINSTANCE instance) {
  // The main window loads the prompt texts while it is built.
  LoadPromptTexts(Global(), languageIndex);
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = MainProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kPlaceholderMainClass;
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, kPlaceholderMainClass, L"Plovex Downloader", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, nullptr);
  if (hwnd) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

LRESULT CALLBACK UtilityProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CREATE:
      // The mark goes on before the main window appears, so that a second
      // start finds this instance as soon as anything is visible.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, kSingleInstanceMark);
      Global().utilityWindow = hwnd;
      g_main = CreateMainWindow(reinterpret_cast<CREATESTRUCTW*>(lparam)->hInstance);
      if (!g_main) SIMLOG_ALWAYS("DoApp.cpp", "create main window failed!");
      // Returning -1 makes CreateWindowExW fail, so the utility window never exists without a main
      // window.
      return g_main ? 0 : -1;
    case WM_DESTROY:
      // Destroying the main window here posts the quit message through MainProc.
      if (g_main && IsWindow(g_main)) DestroyWindow(g_main);
      Global().utilityWindow = nullptr;
      return 0;
  }
  if (msg == kHandOverMessage) {
    // Another start: bring the running window to the front.
    if (g_main && IsWindow(g_main)) {
      // A minimised window is restored first; SW_SHOW alone would leave it iconic.
      if (IsIconic(g_main)) ShowWindow(g_main, SW_RESTORE);
      ShowWindow(g_main, SW_SHOW);
      SetForegroundWindow(g_main);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

HWND CreateUtilityWindow(HINSTANCE instance) {
  const std::wstring& cls = Global().windowClassName;
  if (cls.empty()) return nullptr;
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = UtilityProc;
  wc.hInstance = instance;
  wc.lpszClassName = cls.c_str();
  // A class already registered in this process is reused, so a second creation still goes ahead.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  // The zero-size tool popup is never shown. Its title is what FindRunningInstance matches.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, cls.c_str(), kSingleInstanceTitle, WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, instance, nullptr);
  // WM_CREATE may have stored the handle before it failed, so the handle is cleared again here.
  if (!hwnd) Global().utilityWindow = nullptr;
  return hwnd;
}

void DestroyUtilityWindow() {
  HWND hwnd = Global().utilityWindow;
  if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
  Global().utilityWindow = nullptr;
}
