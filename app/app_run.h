// Process entry and application run of the downloader.
#pragma once
#include <windows.h>

// Everything from the first field set to the exit code: 0 after handing over
// to a running instance, otherwise the result of RunApplication.
int ProcessEntry(HINSTANCE instance);
// Threads, UI loop, folders and log, the utility window and the UI loop run,
// then the threads stopped in order. Returns 1.
int RunApplication();
