// Keyboard focus among the controls of one skinned window: which control has
// it, the order Tab and Shift+Tab walk (layout order, depth first through
// the visible panels), and whether its mark is shown. UI thread only.
#pragma once
#include <windows.h>
#include <vector>

class CBaseElementCtl;
class CControlList;

class CKeyboardFocus {
 public:
  explicit CKeyboardFocus(CControlList& controls) : controls_(controls) {}

  // The controls that can take the focus now, in layout order.
  std::vector<CBaseElementCtl*> Order() const;
  // The control that has the focus: the one chosen last while it can still
  // take it, else the window's default (see below); null when none can.
  CBaseElementCtl* Current() const;
  // The default: the first control that can take the focus below the title
  // band (a dialog's first answer, the main window's action), else the first.
  CBaseElementCtl* Default() const;

  // Gives `control` the focus (null: back to the default); the mark shows
  // when the keyboard asked for it. True when the focused control changed.
  bool Set(CBaseElementCtl* control, bool byKeyboard);
  // Tab (forward) or Shift+Tab: the next control in order, wrapping around.
  // Returns the control that has the focus now, null when none can take it.
  CBaseElementCtl* Step(bool forward);
  // The control under a client point that can take the focus, or null.
  CBaseElementCtl* At(int x, int y) const;

  bool MarkShown() const { return markShown_; }
  void SetTitleBand(int height) { titleBand_ = height; }

 private:
  CControlList& controls_;
  CBaseElementCtl* chosen_ = nullptr;
  bool markShown_ = false;
  int titleBand_ = 0;
};
