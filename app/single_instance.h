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
// Posts the hand-over message to a running instance; true when one was found.
bool HandOverToRunningInstance(const std::wstring& windowClassName);
