// A later start against an instance that still starts (its window comes
// late: hand over to it), one that is closing (its window is gone: wait for
// its end and become the first) and one that stays without a window (give
// up). The other instance is a thread of this test that owns the session's
// mutex, as the first start's main thread does.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/single_instance.h"

namespace {

struct Other {
  std::wstring cls;
  DWORD hold_ms;       // how long it owns the mutex before it ends
  DWORD window_after;  // shows its hand-over window after this long (0: never)
  HANDLE claimed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int handOvers = 0;
};

LRESULT CALLBACK OtherWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kHandOverMessage) {
    Other* other = reinterpret_cast<Other*>(GetPropW(hwnd, L"other"));
    if (other) ++other->handOvers;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

DWORD WINAPI RunOther(void* param) {
  Other* other = static_cast<Other*>(param);
  EXPECT_TRUE(ClaimFirstInstance(other->cls));
  SetEvent(other->claimed);
  HWND window = nullptr;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < other->hold_ms) {
    if (!window && other->window_after && GetTickCount() - start >= other->window_after) {
      window = CreateWindowExW(0, other->cls.c_str(), kSingleInstanceTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
      SetPropW(window, L"other", other);
      SetWindowLongPtrW(window, GWLP_USERDATA, kSingleInstanceMark);
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  if (window) DestroyWindow(window);
  return 0;  // the mutex it owns is given up with the thread
}

TEST(SingleInstance, LaterStartHandsOverWaitsOrGivesUp) {
  struct Case {
    const char* name;
    DWORD hold_ms;
    DWORD window_after;
    DWORD wait_ms;
    LaterStart expected;
  } cases[] = {
      {"closing: no window, ends soon", 400, 0, 5000, LaterStart::kFirst},
      {"still starting: its window comes late", 3000, 300, 5000, LaterStart::kHandedOver},
      {"neither within the wait", 3000, 0, 300, LaterStart::kGaveUp},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Other other;
    other.cls = L"PlovexSingleInstanceTest" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(n++);
    other.hold_ms = c.hold_ms;
    other.window_after = c.window_after;
    WNDCLASSEXW wc = {sizeof(wc)};
    wc.lpfnWndProc = OtherWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = other.cls.c_str();
    ASSERT_TRUE(RegisterClassExW(&wc));
    HANDLE thread = CreateThread(nullptr, 0, &RunOther, &other, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(other.claimed, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(ClaimFirstInstance(other.cls)) << "the other holds the session";
    const DWORD start = GetTickCount();
    EXPECT_EQ(WaitForRunningInstance(other.cls, c.wait_ms), c.expected);
    const DWORD took = GetTickCount() - start;
    if (c.expected == LaterStart::kFirst) {
      EXPECT_GE(took + 50, c.hold_ms) << "became first before the other ended";
    }
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_EQ(other.handOvers, c.expected == LaterStart::kHandedOver ? 1 : 0);
    CloseHandle(other.claimed);
  }
}

}  // namespace
