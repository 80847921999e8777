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

bool HandOverToRunningInstance(const std::wstring& windowClassName, DWORD wait_ms) {
  DWORD start = GetTickCount();
  HWND hwnd;
  while (!(hwnd = FindRunningInstance(windowClassName))) {
    if (GetTickCount() - start >= wait_ms) return false;
    Sleep(50);
  }
  PostMessageW(hwnd, kHandOverMessage, 0, 0);
  return true;
}

bool ClaimFirstInstance(const std::wstring& windowClassName) {
  std::wstring name = L"Local\\" + windowClassName + L".FirstInstance";
  // Held until the process ends; the system releases it then.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (!mutex) return true;  // cannot decide: fall back to the window lookup
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  return true;
}
