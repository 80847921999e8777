#include "app/single_instance.h"

HWND FindRunningInstance(const std::wstring& windowClassName) {
  if (windowClassName.empty()) return nullptr;
  // Every window with our class and title is looked at, so a stranger that
  // happens to share them cannot hide the real instance.
  HWND hwnd = nullptr;
  while ((hwnd = FindWindowExW(nullptr, hwnd, windowClassName.c_str(), kSingleInstanceTitle)) != nullptr) {
    if (IsWindow(hwnd) && GetWindowLongPtrW(hwnd, GWLP_USERDATA) == kSingleInstanceMark) return hwnd;
  }
  return nullptr;
}

bool HandOverToRunningInstance(const std::wstring& windowClassName) {
  HWND hwnd = FindRunningInstance(windowClassName);
  if (!hwnd) return false;
  PostMessageW(hwnd, kHandOverMessage, 0, 0);
  return true;
}
