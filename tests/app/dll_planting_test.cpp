// Copies of the real programs, started from a folder where DLLs named like
// system DLLs have been planted (as in a user's Downloads folder): none of the
// planted DLLs may be loaded. Under Wine the test runs with WINEDLLOVERRIDES
// naming these DLLs "n,b" (tests/app/CMakeLists.txt): Wine otherwise takes its
// own built-in DLL over a file beside the program, which Windows does not.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using testutil::TempFolder;

std::wstring BuildPath(const std::wstring& relative) {
  const char* dir = getenv("PLOVEX_BINARY_DIR");
  std::wstring w = L"Z:";
  for (const char* p = dir ? dir : ""; *p; ++p) w += (*p == '/') ? L'\\' : wchar_t(*p);
  return w + L"\\" + relative;
}

struct WindowSearch {
  DWORD pid;
  bool found;
};

BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM lp) {
  WindowSearch* s = reinterpret_cast<WindowSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(hwnd, cls, 64);
  if (pid == s->pid && wcscmp(cls, L"PlovexSkinMainWindow") == 0) {
    s->found = true;
    return FALSE;
  }
  return TRUE;
}

// Runs `exe` until it ends or has made the downloader's main window (it has
// then loaded what it needs to draw), plus a moment for its worker threads;
// then ends it. Whether the main window came.
bool RunBriefly(const std::wstring& exe, const std::wstring& folder) {
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si = {sizeof(si)};
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, folder.c_str(),
                      &si, &pi)) {
    ADD_FAILURE() << "cannot start " << testutil::WideToUtf8(exe) << ": " << GetLastError();
    return false;
  }
  const DWORD start = GetTickCount();
  bool shown = false;
  while (!shown && GetTickCount() - start < 30000 && WaitForSingleObject(pi.hProcess, 100) == WAIT_TIMEOUT) {
    WindowSearch s{pi.dwProcessId, false};
    EnumWindows(FindMainWindow, reinterpret_cast<LPARAM>(&s));
    shown = s.found;
  }
  if (shown) WaitForSingleObject(pi.hProcess, 3000);
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 10000);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return shown;
}

struct PlantingCase {
  const wchar_t* program;  // relative to the build folder
  std::vector<const wchar_t*> planted;
  // The program has a main window: it must come, or the program may have
  // failed before it used the DLLs at all.
  bool shows_main_window;
};

void ExpectPlantedDllsNotLoaded(const PlantingCase& c) {
  // Keep in step with the overrides in tests/app/CMakeLists.txt.
  const std::wstring planted_dll = BuildPath(L"tests\\app\\planted\\planted.dll");
  SCOPED_TRACE(testutil::WideToUtf8(c.program));
  TempFolder dir(L"plovex_planted_");
  std::wstring program = BuildPath(c.program);
  std::wstring copy = dir / program.substr(program.rfind(L'\\') + 1);
  ASSERT_TRUE(CopyFileW(program.c_str(), copy.c_str(), FALSE));
  for (const wchar_t* name : c.planted) ASSERT_TRUE(CopyFileW(planted_dll.c_str(), (dir / name).c_str(), FALSE));

  const bool shown = RunBriefly(copy, dir.path());
  if (c.shows_main_window) EXPECT_TRUE(shown) << "the main window never came";

  for (const wchar_t* name : c.planted)
    EXPECT_FALSE(testutil::Exists(dir / (std::wstring(name) + L".loaded")))
        << testutil::WideToUtf8(name) << " beside the program was loaded";
}

// The DLLs each program uses that Windows does not take from its known-DLL
// list, so that a copy in the program's folder would be found first.
TEST(DllPlanting, PlantedSystemDllNamesBesideTheGraphicsProbeAreNotLoaded) {
  ExpectPlantedDllsNotLoaded({L"tools\\glprobe\\glprobe32.exe", {L"opengl32.dll"}, false});
}

TEST(DllPlanting, PlantedSystemDllNamesBesideTheDownloaderAreNotLoaded) {
  ExpectPlantedDllsNotLoaded({L"PlovexDownloader.exe",
                              {L"version.dll", L"winmm.dll", L"wininet.dll", L"iphlpapi.dll", L"msimg32.dll",
                               L"gdiplus.dll", L"crypt32.dll", L"secur32.dll", L"bcrypt.dll", L"psapi.dll"},
                              true});
}

}  // namespace
