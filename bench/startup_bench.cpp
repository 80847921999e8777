// Start-up figure: time from process creation until the downloader's main
// window is visible, beside two references measured in the same run: the
// time a minimal window program (register a class, show a plain window)
// takes to show its window, and the time a trivial console program takes to
// start and end (median of five, interleaved, after one unmeasured start of
// each so that none pays for a cold Wine). The target is the main window
// at most twice the minimal window program's time.
//
// Each start waits until the system is quiet: the end of the program before
// (the window system and the server tidy up after it for about a tenth of a
// second) would otherwise be measured with it. Without the wait the minimal
// program, started right after the downloader's end, took about twice its
// quiet time in four rounds of five, and the ratio flattered the downloader.
//
// The downloader is measured as users get it, without its debug
// information (PlovexDownloader-nodebug.exe, made beside this program by the
// build): in a build with debug information its debug sections are part of
// the image, and Wine reads all of them in at every start. The build's own
// program is measured in the same rounds and shown, not compared.
//
//   startup_bench [DOWNLOADER.exe [MINIMAL_WINDOW.exe [TRIVIAL.exe [WITH_DEBUG.exe]]]]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t kMainWindowClass[] = L"PlovexSkinMainWindow";
const wchar_t kMinimalWindowClass[] = L"PlovexMinimalWindow";
const int kRounds = 5;
const DWORD kWindowLimitMs = 30000;

double Now() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER v;
    QueryPerformanceFrequency(&v);
    return v;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

uint64_t FileTimeValue(const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Waits until the system has been idle for a moment (at most 5 s): a program
// ended by the previous start goes on costing the window system and the
// server for about a tenth of a second, and a start measured during that
// cleanup measures the cleanup too (the minimal window program, started
// right after the downloader's end, took twice its quiet time).
void WaitForQuiet() {
  const DWORD deadline = GetTickCount() + 5000;
  FILETIME idle0, kernel0, user0;
  GetSystemTimes(&idle0, &kernel0, &user0);
  int quietPeriods = 0;
  while (GetTickCount() < deadline) {
    Sleep(50);  // the sampling period
    FILETIME idle1, kernel1, user1;
    GetSystemTimes(&idle1, &kernel1, &user1);
    const uint64_t idle = FileTimeValue(idle1) - FileTimeValue(idle0);
    const uint64_t total = FileTimeValue(kernel1) - FileTimeValue(kernel0) + FileTimeValue(user1) - FileTimeValue(user0);
    quietPeriods = (total > 0 && idle * 100 >= total * 97) ? quietPeriods + 1 : 0;
    if (quietPeriods == 2) return;
    idle0 = idle1;
    kernel0 = kernel1;
    user0 = user1;
  }
}

// The programs' own output (the downloader prints a line or two) would mix
// with the figures: it goes to NUL.
bool Start(const std::wstring& exe, PROCESS_INFORMATION* pi) {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
  }();
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si = {sizeof(si)};
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  return CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, pi) != 0;
}

HWND VisibleWindow(const wchar_t* windowClass, DWORD pid) {
  for (HWND w = FindWindowW(windowClass, nullptr); w; w = FindWindowExW(nullptr, w, windowClass, nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    if (owner == pid && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// Seconds until the trivial program has ended, or a negative value.
double TrivialRun(const std::wstring& exe) {
  PROCESS_INFORMATION pi;
  WaitForQuiet();
  double t0 = Now();
  if (!Start(exe, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  double t = Now() - t0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return t;
}

// Seconds until the program's window of `windowClass` is visible, or a
// negative value. The program is ended afterwards; the next start waits for
// that, so the single-instance rule never hands over to the previous copy.
double WindowRun(const std::wstring& exe, const wchar_t* windowClass) {
  PROCESS_INFORMATION pi;
  WaitForQuiet();
  double t0 = Now();
  if (!Start(exe, &pi)) return -1;
  double t = -1;
  DWORD limit = GetTickCount() + kWindowLimitMs;
  while (GetTickCount() < limit) {
    if (VisibleWindow(windowClass, pi.dwProcessId)) {
      t = Now() - t0;
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 2) == WAIT_OBJECT_0) break;
  }
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::wstring Beside(const wchar_t* relative) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.erase(dir.find_last_of(L"\\/") + 1);
  return dir + relative;
}

void Print(const char* name, const std::vector<double>& v) {
  std::printf("%-30s", name);
  for (double s : v) std::printf(" %6.3f", s);
  std::printf("   median %.3f s\n", Median(v));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring downloader = argc > 1 ? argv[1] : Beside(L"PlovexDownloader-nodebug.exe");
  std::wstring minimal = argc > 2 ? argv[2] : Beside(L"minimal_window.exe");
  std::wstring trivial = argc > 3 ? argv[3] : Beside(L"trivial_console.exe");
  std::wstring with_debug = argc > 4 ? argv[4] : Beside(L"..\\PlovexDownloader.exe");
  if (TrivialRun(trivial) < 0 || WindowRun(minimal, kMinimalWindowClass) < 0 ||
      WindowRun(downloader, kMainWindowClass) < 0 || WindowRun(with_debug, kMainWindowClass) < 0) {
    std::fprintf(stderr, "startup_bench: cannot start %ls, %ls, %ls or %ls, or no window within %lu s\n",
                 downloader.c_str(), minimal.c_str(), trivial.c_str(), with_debug.c_str(), kWindowLimitMs / 1000);
    return 1;
  }
  std::vector<double> window, reference, plain, debug_window;
  for (int i = 0; i < kRounds; ++i) {
    plain.push_back(TrivialRun(trivial));
    reference.push_back(WindowRun(minimal, kMinimalWindowClass));
    window.push_back(WindowRun(downloader, kMainWindowClass));
    debug_window.push_back(WindowRun(with_debug, kMainWindowClass));
    if (plain.back() < 0 || reference.back() < 0 || window.back() < 0 || debug_window.back() < 0) {
      std::fprintf(stderr, "startup_bench: round %d failed\n", i + 1);
      return 1;
    }
  }
  std::printf("start-up under this system, %d rounds (s):\n", kRounds);
  Print("trivial console program", plain);
  Print("minimal window program", reference);
  Print("downloader main window", window);
  Print("  with its debug information", debug_window);
  const double ratio = Median(window) / Median(reference);
  std::printf("main window / minimal window program: %.2f (target at most 2: %s)\n", ratio,
              ratio <= 2.0 ? "holds" : "MISSED");
  std::printf("main window / trivial program: %.2f\n", Median(window) / Median(plain));
  std::printf("main window with debug information / minimal window program: %.2f (not a target)\n",
              Median(debug_window) / Median(reference));
  return 0;
}
