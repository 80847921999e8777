// The display scale windows are drawn at, in dots per inch (96 is 100 %).
// Layouts, controls and hit tests work in layout pixels (the 100 % design);
// a window turns them into device pixels by its scale at its edges: its
// size, the mouse, the drawing primitives (ui/gdi_resource.h).
#pragma once
#include <windows.h>

const int kLayoutDpi = 96;

// The system's scale (the primary display's at logon).
int SystemDpi();
// The scale of the display a window is on (per-monitor where the system
// tells it, else the system's).
int WindowDpi(HWND hwnd);
// Tests set the scale every window gets; 0 gives the system's back.
void OverrideDpi(int dpi);

// Layout pixels at `dpi` to device pixels and back (rounded).
inline int ScaleToDpi(int layoutPixels, int dpi) { return MulDiv(layoutPixels, dpi, kLayoutDpi); }
inline int ScaleFromDpi(int devicePixels, int dpi) { return MulDiv(devicePixels, kLayoutDpi, dpi); }
// A font's height at `dpi`, rounded towards zero: a text never grows beyond
// its box's scale (hinting at the new size may still widen it a little).
inline int ScaleFontHeight(int height, int dpi) { return height * dpi / kLayoutDpi; }
