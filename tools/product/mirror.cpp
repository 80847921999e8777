// The sample mirror program ("bin\Zazirizuridu\Zazirizuridu.exe"). Its
// presence tells the downloader that the mirror installer has work to do.
#include <windows.h>
#include "sample_common.h"

int wmain() {
  sample::RecordStart();
  return sample::ChosenExitCode(0);
}
