// The sample mirror and engine installers ("engine\mirrorinstaller.exe",
// "engine\engine7.exe"): one program built twice. It records its command
// line beside itself ("<stem>.run", which outlives the program file), and
// exits with the code a test chose in "<stem>.exitcode" (0 without it),
// after as many milliseconds as "<stem>.hold" says (none without it).
// On success it leaves a mark in the folder given by -installpath:, so a
// test sees that the folder reached the installer intact.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "sample_common.h"

int wmain() {
  sample::RecordStart();
  // A test that stops the downloader while the installers run takes its time here.
  std::string hold;
  if (sample::ReadSmallFile(sample::ModuleFolder() + sample::ModuleStem() + L".hold", &hold))
    Sleep(DWORD(strtoul(hold.c_str(), nullptr, 10)));
  int code = sample::ChosenExitCode(0);
  std::wstring target = sample::InstallPathArgument();
  if ((code == 0 || code == 109) && !target.empty()) {
    sample::MakeFolderTree(target);
    sample::WriteFileAtomically(target + L"\\" + sample::ModuleStem() + L".installed",
                                sample::Utf8(GetCommandLineW()) + "\r\n");
  }
  std::printf("%s: exit code %d\r\n", sample::Utf8(sample::ModuleStem()).c_str(), code);
  return code;
}
