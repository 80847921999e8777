// Windows GUI entry of PlovexDownloader.exe.
#include <windows.h>
#include "app/app_run.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The show command is not used: the main window decides its own visibility.
  return ProcessEntry(instance);
}
