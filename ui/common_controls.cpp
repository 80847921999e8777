#include "ui/common_controls.h"
#include <windows.h>
#include <commctrl.h>

#include "ui/system_dll.h"

bool EnsureCommonControls() {
  static int state = 0;  // 0 not tried, 1 ready, -1 missing
  if (state != 0) return state > 0;
  state = -1;
  HMODULE module = LoadSystemDll(L"comctl32.dll");
  if (!module) return false;
  typedef BOOL(WINAPI * InitFn)(const INITCOMMONCONTROLSEX*);
  InitFn init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module, "InitCommonControlsEx")));
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
  if (init) init(&icc);
  state = 1;  // the library stays loaded for the life of the process
  return true;
}
