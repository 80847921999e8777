// The sample shared library ("PlovexCommon.dll") that the sample player loads.
#include <windows.h>

extern "C" __declspec(dllexport) int PlovexCommonVersion() { return 2200; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
