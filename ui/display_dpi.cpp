/*
 * Gives the display scale: a test override if one is set, otherwise per-window or system values
 * from user32 functions looked up at run time, falling back to the screen context's LOGPIXELSX.
 */
#include "ui/display_dpi.h"

namespace {

int g_override = 0;

// Functions of later systems, looked up once (the program starts on XP).
template <class Fn>
Fn User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// Values outside 48 to 960 become 96: 0 or 1200 give 96, while 144 stays 144.
int Sane(int dpi) { return dpi >= 48 && dpi <= 960 ? dpi : kLayoutDpi; }

}  // namespace

void OverrideDpi(int dpi) { g_override = dpi > 0 ? dpi : 0; }

int SystemDpi() {
  if (g_override) return g_override;
  typedef UINT(WINAPI * GetDpiForSystemFn)();
  // Looked up once per process; null where the system lacks the function.
  static GetDpiForSystemFn forSystem = User32Function<GetDpiForSystemFn>("GetDpiForSystem");
  if (forSystem) return Sane(int(forSystem()));
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : kLayoutDpi;
  if (screen) ReleaseDC(nullptr, screen);
  return Sane(dpi);
}

int WindowDpi(HWND hwnd) {
  if (g_override) return g_override;
  typedef UINT(WINAPI * GetDpiForWindowFn)(HWND);
  static GetDpiForWindowFn forWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
  if (forWindow && hwnd) {
    UINT dpi = forWindow(hwnd);
    // A 0 from the window query falls through to the system scale.
    if (dpi) return Sane(int(dpi));
  }
  return SystemDpi();
}
