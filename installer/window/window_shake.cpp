/*
 * Shakes a window around its starting position by stepping it 2 pixels left, up, right and down in
 * turn, then puts it back where it started.
 */
#include "installer/window/window_shake.h"

namespace {

const int kShakeTicks = 11;

}  // namespace

void CWindowShake::Start(HWND window) {
  GetWindowRect(window, &start_);
  ticks_ = kShakeTicks;
}

bool CWindowShake::Tick(HWND window) {
  if (ticks_ <= 0) return false;
  static const int kDx[4] = {-2, 0, 2, 0};
  static const int kDy[4] = {0, -2, 0, 2};
  // The first call takes step 0 (2 pixels left). Calls one to ten move the window, and the
  // eleventh puts it back at the start.
  int step = (kShakeTicks - ticks_) % 4;
  --ticks_;
  if (ticks_ > 0) {
    SetWindowPos(window, nullptr, start_.left + kDx[step], start_.top + kDy[step], 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  }
  SetWindowPos(window, nullptr, start_.left, start_.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return false;
}
