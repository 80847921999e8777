// Identity of the running instance: its hidden utility window.
#pragma once
#include <windows.h>
#include <string>

const wchar_t kSingleInstanceTitle[] = L"2907A16F9AC14024BC6D4DDA369011CD";
const LONG_PTR kSingleInstanceMark = 0x6F9E139A;  // the window's user data
const UINT kHandOverMessage = 0x1120D;            // sent with both parameters 0

// Finds the utility window of a running instance (class, title and user
// data must all match); null when there is none.
HWND FindRunningInstance(const std::wstring& windowClassName);
// Posts the hand-over message to a running instance, waiting up to wait_ms
// for its window to appear; true when one was found.
bool HandOverToRunningInstance(const std::wstring& windowClassName, DWORD wait_ms = 0);

// How long a later start waits for the first instance's window.
const DWORD kHandOverWaitMs = 15000;
// Decides at once whether this process is the first instance of the
// session: a named mutex that the first start creates and owns until it
// ends. Two starts a moment apart cannot both win, however late their
// windows appear. False when another instance holds it.
bool ClaimFirstInstance(const std::wstring& windowClassName);

enum class LaterStart {
  kHandedOver,  // a running instance's window took the start
  kFirst,       // the instance that held the session ended: this one is first now
  kGaveUp,      // neither within the wait
};
// A start that lost ClaimFirstInstance: the other instance may still be
// starting (its window comes soon: hand over to it) or be closing (its
// window is gone and it ends soon: wait for its end and become the first,
// never hand over to a window that is going away).
LaterStart WaitForRunningInstance(const std::wstring& windowClassName, DWORD wait_ms);
