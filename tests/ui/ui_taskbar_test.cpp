// The window's taskbar button over the shell's ITaskbarList3: made only once
// the shell says the button exists (nothing of it before the first paint),
// made again when the shell restarts, and what was set before is kept.
#include <gtest/gtest.h>
#include <windows.h>

#include "ui/taskbar_button.h"

namespace {

TEST(TaskbarButton, TheShellsListComesWithTheButtonCreatedMessage) {
  const UINT created = RegisterWindowMessageW(L"TaskbarButtonCreated");
  ASSERT_NE(created, 0u);
  HWND window = CreateWindowExW(0, L"STATIC", L"Plovex", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  {
    CSystemTaskbarButton button;
    button.Attach(window, created);
    button.SetProgress(TaskbarProgress::kNormal, 0.4f);
    button.Flash();
    EXPECT_FALSE(button.connected()) << "no list before the shell has made the button";
    button.OnButtonCreated();
    // Windows 7 and later have it, and so has Wine (before 7 the button shows nothing).
    EXPECT_TRUE(button.connected());
    // The shell restarted: a new list, the same state.
    button.OnButtonCreated();
    EXPECT_TRUE(button.connected());
    button.SetProgress(TaskbarProgress::kPaused, 0.5f);
    button.SetProgress(TaskbarProgress::kNone, 0.0f);
  }
  DestroyWindow(window);
}

}  // namespace
