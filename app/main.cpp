// Process entry. For now it brings up the task runtime and a plain window;
// the install flow replaces the window once it exists.
#include <windows.h>
#include "base/at_exit.h"
#include "base/message_loop.h"
#include "base/thread.h"

namespace {

LRESULT CALLBACK PlaceholderProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT rc;
      GetClientRect(hwnd, &rc);
      DrawTextW(dc, L"Plovex Downloader\n\nThe install flow is not built yet: this window only shows "
                    L"that the program and its threads run.",
                -1, &rc, DT_CENTER | DT_WORDBREAK);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

int RunApp(HINSTANCE instance) {
  base::StartWorkerThreads();
  base::MessageLoop* ui_loop = new base::MessageLoop(base::MessageLoop::TYPE_UI);
  ui_loop->SetThreadName("ui_thread");
  base::RegisterThreadLoop(base::THREAD_UI, ui_loop);

  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = PlaceholderProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = L"PlovexPlaceholder";
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Plovex Downloader", WS_OVERLAPPEDWINDOW,
                              CW_USEDEFAULT, CW_USEDEFAULT, 480, 240, nullptr, nullptr, instance, nullptr);
  if (hwnd) {
    ShowWindow(hwnd, SW_SHOW);
    ui_loop->Run();
  }
  base::StopWorkerThreads();
  base::RegisterThreadLoop(base::THREAD_UI, nullptr);
  delete ui_loop;
  return 1;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  base::AtExitRegistry at_exit;
  return RunApp(instance);
}
