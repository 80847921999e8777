// The main window's shake when closing is refused while installing: 11 ticks
// of 2-pixel steps around the place where it started, then back there.
#pragma once
#include <windows.h>

class CWindowShake {
 public:
  // Remembers where the window is.
  void Start(HWND window);
  // One tick: moves the window one step; false once the shake is over (the
  // window is back in its place) or when none runs.
  bool Tick(HWND window);
  bool running() const { return ticks_ > 0; }

 private:
  int ticks_ = 0;
  RECT start_ = {};
};
