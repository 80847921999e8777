// The sample process-stop tool ("drvctl32.exe", "drvctl64.exe"):
//   drvctl -c q -p PID     ends process PID and waits until it has ended
// Exit codes: 0 ended, 2 bad arguments, 3 no such process or no access,
// 4 it could not be ended, 5 it did not end in time. Every run appends
// "<pid argument> <exit code>" to "<stem>.log" beside the tool.
#include <windows.h>
#include <cstdlib>
#include <string>
#include "sample_common.h"

namespace {

int Stop(const wchar_t* pid_text) {
  wchar_t* end = nullptr;
  unsigned long pid = wcstoul(pid_text, &end, 10);
  if (!end || *end != 0 || pid == 0) return 2;
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!process) return 3;
  int code = 0;
  if (!TerminateProcess(process, 1)) {
    code = 4;
  } else if (WaitForSingleObject(process, 2500) != WAIT_OBJECT_0) {
    code = 5;
  }
  CloseHandle(process);
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int code = 2;
  std::wstring pid = L"-";
  if (argc == 5 && std::wstring(argv[1]) == L"-c" && std::wstring(argv[2]) == L"q" &&
      std::wstring(argv[3]) == L"-p") {
    pid = argv[4];
    code = Stop(argv[4]);
  }
  sample::AppendToFile(sample::ModuleFolder() + sample::ModuleStem() + L".log",
                       sample::Utf8(pid) + " " + std::to_string(code) + "\r\n");
  return code;
}
