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

namespace {

std::wstring FirstInstanceName(const std::wstring& windowClassName) {
  return L"Local\\" + windowClassName + L".FirstInstance";
}

}  // namespace

bool ClaimFirstInstance(const std::wstring& windowClassName) {
  // Owned until the process ends; the system gives it up then, and a later
  // start that waits for it learns so.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, FirstInstanceName(windowClassName).c_str());
  if (!mutex) return true;  // cannot decide: fall back to the window lookup
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  return true;
}

LaterStart WaitForRunningInstance(const std::wstring& windowClassName, DWORD wait_ms) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, FirstInstanceName(windowClassName).c_str());
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND hwnd = FindRunningInstance(windowClassName)) {
      if (mutex) CloseHandle(mutex);
      PostMessageW(hwnd, kHandOverMessage, 0, 0);
      return LaterStart::kHandedOver;
    }
    // Gone already, or given up by its ending owner: this start is the
    // first now, and keeps the mutex owned until it ends.
    if (!mutex) return ClaimFirstInstance(windowClassName) ? LaterStart::kFirst : LaterStart::kGaveUp;
    const DWORD waited = WaitForSingleObject(mutex, 50);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return LaterStart::kFirst;
    if (GetTickCount() - start >= wait_ms) {
      CloseHandle(mutex);
      return LaterStart::kGaveUp;
    }
  }
}
