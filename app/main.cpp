// Windows GUI entry of PlovexDownloader.exe.
#include <windows.h>
#include "app/app_run.h"
#include "app/dll_search.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Before anything can load a DLL by name.
  HardenDllSearch();
  // The show command is not used: the main window decides its own visibility.
  return ProcessEntry(instance);
}
