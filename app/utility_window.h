// Stand-in for the hidden utility window until the skinned one exists: it
// carries the single-instance identity and shows a plain main window.
#pragma once
#include <windows.h>

// Creates the hidden window (class Global().windowClassName) and, while it is
// created, the main window; sets Global().utilityWindow. Null on failure.
HWND CreateUtilityWindow(HINSTANCE instance);
// Destroys the utility window and with it the main window if that still exists.
void DestroyUtilityWindow();
// The class of the stand-in main window (for tests and the hand-over).
extern const wchar_t kPlaceholderMainClass[];
