// The sample uninstaller ("Plovex_unload.exe"): records that it was started.
#include <windows.h>
#include "sample_common.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  sample::RecordStart();
  return sample::ChosenExitCode(0);
}
