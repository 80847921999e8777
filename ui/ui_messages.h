// Private window messages of the skinned windows and their controls.
#pragma once
#include <windows.h>

enum : UINT {
  UIM_TOOLTIP = 0x1400,           // wParam 1 show / 0 hide, lParam tip text
  UIM_SETCURSOR = 0x1401,         // wParam cursor of the hovered control
  UIM_FOCUSCONTROL = 0x1406,      // wParam control
  UIM_CLICK = 0x1420,             // wParam control (deferred click)
  UIM_RCLICK = 0x1421,            // wParam control (deferred right click)
  UIM_NOTIFY = 0x1423,            // wParam control (Enter in an edit)
  UIM_TABKEY = 0x1424,            // wParam control, lParam its tab index
  UIM_PRESS = 0x1426,             // wParam control (deferred press)
  UIM_FOCUSSTEP = 0x1427,         // wParam 1 next, 0 previous control (Tab in a pop-up editor)
  UIM_CREATETOOLTIP = 0x1428,     // the main window makes its tooltip once it has appeared
  UIM_APPEARED = 0x1429,          // the main window has appeared: its own work starts
  UIM_SETICONS = 0x142A,          // the main window sets its icons after its first frame
  UIM_RADIOSELECT = 0x2EE0,       // wParam radio button, sent when selected
  UIM_EDITCREATED = 0x2EE1,       // sent by child edits after creation
  UIM_CHECKPATH = 0x2EE2,         // wParam the edit's checkpath value
  UIM_REDRAW = 0x5400,            // lParam opacity in percent
  UIM_CLOSEWINDOW = 0x1120C,      // to the utility window; lParam pop-up window
  UIM_ACTIVATEINSTANCE = 0x1120D  // to the utility window from a second instance
};

// Timer ids the window base knows.
enum : UINT_PTR {
  kControlAnimationTimer = 101,   // animated pictures advance on it
  kControlTickTimer = 512,        // becomes OnTick of the control list
  kShakeTimer = 16,               // the main window's shake
  kAppearTimerShrink = 480147,    // first phase of the appearance animation
  kAppearTimerSettle = 480148     // second phase
};
