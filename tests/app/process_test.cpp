// The real PlovexDownloader.exe, started as its own process: start-up log,
// language from conf.ini, hand-over to a running instance, exit codes, and
// nothing left in the temporary folder.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "app/global.h"
#include "app/language.h"
#include "app/single_instance.h"
#include "system/sys_info.h"
#include "test_util.h"

namespace {

using testutil::TempFolder;

// Window class of the program's hidden hand-over window. SetUp and the stranger window in the
// hand-over test use the same name, so lookups by class find the program's window.
const wchar_t kUtilityClass[] = L"PlovexDownloaderWindow";

// Builds the program path from PLOVEX_BINARY_DIR by turning each '/' into '\' and putting "Z:" in
// front. For example "/build/bin" gives "Z:\build\bin\PlovexDownloader.exe", and an unset variable
// gives "Z:\PlovexDownloader.exe", which SetUp's existence check then rejects.
std::wstring ExePath() {
  const char* dir = getenv("PLOVEX_BINARY_DIR");
  std::string p = dir ? dir : "";
  std::wstring w = L"Z:";
  for (char c : p) w += (c == '/') ? L'\\' : wchar_t(c);
  return w + L"\\PlovexDownloader.exe";
}

// Per-user local application data folder; if the call fails, the zeroed buffer yields an empty
// string.
std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

// Path of log file i in the folder the program logs to. The tests read log 0, and SetUp deletes
// logs 0 and 1 so no earlier run's text is matched.
std::wstring LogFile(int i) {
  return LocalAppData() + L"\\Plovex\\PlovexDownloader\\PlovexDownloaderLog" + std::to_wstring(i) + L".log";
}

// Waits for cond while keeping this thread's windows answering.
bool WaitUntil(const std::function<bool()>& cond, DWORD ms) {
  // The condition is tested before the time check, so a limit of 0 still evaluates it once. The
  // unsigned subtraction keeps the elapsed time right across a tick-count wrap.
  DWORD start = GetTickCount();
  for (;;) {
    if (cond()) return true;
    if (GetTickCount() - start > ms) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(50);
  }
}

// Search state passed through EnumWindows' LPARAM: the process id and class go in, and the first
// matching window comes out (null when none matches).
struct FindData {
  DWORD pid;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK FindProc(HWND hwnd, LPARAM lp) {
  FindData* d = reinterpret_cast<FindData*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  wchar_t cls[256] = {};
  GetClassNameW(hwnd, cls, 256);
  if (pid == d->pid && wcscmp(cls, d->cls) == 0) {
    d->found = hwnd;
    // Returning FALSE stops the enumeration at the first matching window.
    return FALSE;
  }
  return TRUE;
}

HWND FindProcessWindow(DWORD pid, const wchar_t* cls) {
  FindData d{pid, cls, nullptr};
  EnumWindows(FindProc, reinterpret_cast<LPARAM>(&d));
  return d.found;
}

// One run of the program; ended by the test in every case.
class Downloader {
 public:
  // A run that is still going when the object dies is killed with exit code 99 and given up to 10
  // s to end. This way a failed assertion does not leave a downloader behind for the next SetUp to
  // find.
  ~Downloader() {
    if (pi_.hProcess) {
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10000);
      }
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }

  // env: NAME=value entries replacing the inherited ones; the debug variable
  // is never inherited.
  bool Start(const std::wstring& args, const std::wstring& tempDir, std::vector<std::wstring> env = {}) {
    std::vector<std::wstring> entries;
    // TEMP and TMP are forced to the test's folder for every run, so the test can count what the
    // program leaves there.
    env.push_back(L"TEMP=" + tempDir);
    env.push_back(L"TMP=" + tempDir);
    auto name = [](const std::wstring& e) {
      // Name part of an entry, upper-cased for comparison without regard to case. The search for
      // '=' starts at index 1, so an entry that begins with '=' keeps that character in its name.
      std::wstring n = e.substr(0, e.find(L'=', 1));
      for (auto& c : n) c = towupper(c);
      return n;
    };
    wchar_t* block = GetEnvironmentStringsW();
    // The inherited block is a run of NUL-terminated entries ending with an empty one. An entry is
    // dropped when its name is the debug variable or matches any given entry; for example, a given
    // "TEMP=X" removes an inherited "Temp=Y".
    for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
      std::wstring e = p;
      bool replaced = name(e) == L"JIRSSVYXXGS8714";
      for (auto& o : env) replaced = replaced || name(o) == name(e);
      if (!replaced) entries.push_back(e);
    }
    FreeEnvironmentStringsW(block);
    // Given entries are appended after the filter, so a case can still pass the debug variable on
    // purpose.
    for (auto& o : env) entries.push_back(o);
    std::wstring flat;
    for (auto& e : entries) flat += e + L'\0';
    // The second NUL ends the block; CREATE_UNICODE_ENVIRONMENT tells CreateProcessW that the
    // block holds wide characters.
    flat += L'\0';

    // The path is quoted because it may contain blanks. The buffer is writable because
    // CreateProcessW may modify its command-line argument.
    std::wstring cmd = L"\"" + ExePath() + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, &flat[0],
                        nullptr, &si, &pi_))
      return false;
    return true;
  }

  DWORD pid() const { return pi_.dwProcessId; }
  HWND MainWindow() const { return FindProcessWindow(pid(), L"PlovexSkinMainWindow"); }
  HWND UtilityWindow() const { return FindProcessWindow(pid(), kUtilityClass); }
  bool WaitForWindows() {
    // Start-up counts as finished once both the main window and the hand-over window exist, with
    // up to 30 s allowed.
    return WaitUntil([this] { return MainWindow() && UtilityWindow(); }, 30000);
  }
  // Exit code, or -1 when the process did not end in time.
  long WaitExit(DWORD ms = 30000) {
    // With ms of 0 the process state is checked once, so callers can poll without waiting.
    if (!WaitUntil([this] { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0; }, ms)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return long(code);
  }
  // Closing the main window ends the UI loop and the process.
  long Close() {
    // If no main window exists, nothing is posted and the wait alone decides the result, -1 after
    // 30 s.
    HWND main = MainWindow();
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    return WaitExit();
  }

 private:
  PROCESS_INFORMATION pi_ = {};
};

class ProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // A marked instance that is already running would take the hand-over from every start here and
    // spoil each test.
    ASSERT_EQ(FindRunningInstance(kUtilityClass), nullptr) << "a downloader from elsewhere is still running";
    ASSERT_TRUE(testutil::Exists(ExePath()));
    // Old logs are removed so that only this test's runs are read.
    DeleteFileW(LogFile(0).c_str());
    DeleteFileW(LogFile(1).c_str());
  }
  std::string Log() { return testutil::ReadBytes(LogFile(0)); }
};

// One start-up scenario: extra arguments and environment, an optional conf.ini language, and text
// the log must and must not contain.
struct RunCase {
  const char* name;
  std::wstring args;
  std::vector<std::wstring> env;
  const char* confLanguage;  // null: no conf.ini
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Expected start line; for example, StartLine(0, 3) is "downloader start:OS language:0    3", with
// four blanks before the index.
std::string StartLine(int langId, int index) {
  return "downloader start:OS language:" + std::to_string(langId) + "    " + std::to_string(index);
}

TEST_F(ProcessTest, StartUpLogsIntoTheLocalAppDataFolder) {
  // The expected language id and index are worked out as the program would for an empty conf.ini
  // value, so the plain cases match any system language.
  CGlobal sys;
  int sysIndex = 0;
  LANGID langId = GetSystemDefaultLangID();
  DecideLanguage("", langId, sys, &sysIndex);
  // GBK: "official site edition" / "internal edition" + "program started, version is" + "international edition"
  // ("官网版程序启动,版本为国际版" / "内网版程序启动,版本为国际版")
  const std::string official = "\xB9\xD9\xCD\xF8\xB0\xE6\xB3\xCC\xD0\xF2\xC6\xF4\xB6\xAF,\xB0\xE6\xB1\xBE\xCE\xAA"
                               "\xB9\xFA\xBC\xCA\xB0\xE6";
  const std::string internal = "\xC4\xDA\xCD\xF8\xB0\xE6\xB3\xCC\xD0\xF2\xC6\xF4\xB6\xAF,\xB0\xE6\xB1\xBE\xCE\xAA"
                               "\xB9\xFA\xBC\xCA\xB0\xE6";
  const std::string hashes(43, '#');
  const RunCase cases[] = {
      {"plain start: always-on lines only, no source locations",
       L"",
       {},
       nullptr,
       {hashes + "\r\n", StartLine(langId, sysIndex) + "\r\n"},
       {"Param Path", "\t", official}},
      {"-debug with a folder: debug lines and locations",
       L"-debug \"-installpath:C:\\Games\\Plovex Test\"",
       {},
       nullptr,
       {hashes + "\tDoApp.cpp(", StartLine(langId, sysIndex) + "\tDoApp.cpp(", official + "\tDoApp.cpp(",
        "Param Path:C:\\Games\\Plovex Test\tDoApp.cpp("},
       {internal}},
      {"-debug and the internal edition",
       L"-unExternalZel: -debug",
       {},
       nullptr,
       {internal + "\t", "Param Path:\t"},
       {official}},
      // The program runs elevated; the user's environment does not decide
      // for it (which values would count unelevated: the startup test).
      {"the user's debug variable does not switch the elevated program to debug",
       L"",
       {L"JirssvYxxgs8714=1"},
       nullptr,
       {StartLine(langId, sysIndex) + "\r\n"},
       {"Param Path", "\tDoApp.cpp("}},
      {"conf.ini chooses the language without asking the system",
       L"",
       {},
       "lan_jp",
       {StartLine(0, 3) + "\r\n"},
       {}},
      {"a refused -installpath: is logged and the default folder stays",
       L"\"-installpath:\\\\server\\share\\Plovex\"",
       {},
       nullptr,
       {"-installpath: refused (not a local folder with a drive letter)"},
       {}},
      {"-lan: overrides conf.ini",
       L"-lan:lan_kr",
       {},
       "lan_jp",
       {StartLine(0, 2) + "\r\n"},
       {}},
  };
  std::wstring conf = LocalAppData() + L"\\Plovex\\conf.ini";
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no log and no conf.ini, so one case's text or setting cannot pass for
    // another's.
    DeleteFileW(LogFile(0).c_str());
    DeleteFileW(conf.c_str());
    if (c.confLanguage) {
      // WritePrivateProfileStringW does not create folders, so the Plovex folder is made first.
      CreateDirectoryW((LocalAppData() + L"\\Plovex").c_str(), nullptr);
      ASSERT_TRUE(WritePrivateProfileStringW(L"setting", L"language", testutil::Utf8ToWide(c.confLanguage).c_str(),
                                             conf.c_str()));
    }
    // A fresh temporary folder per case, so the file count at the end covers this run only.
    TempFolder temp(L"proc_tmp");
    {
      // The inner scope makes sure the process has ended, killed by the destructor if need be,
      // before the log is read in full.
      Downloader d;
      ASSERT_TRUE(d.Start(c.args, temp.path(), c.env));
      ASSERT_TRUE(d.WaitForWindows());
      // The start line must appear before closing; on timeout the whole log is printed.
      EXPECT_TRUE(WaitUntil([&] { return Log().find("downloader start") != std::string::npos; }, 30000)) << Log();
      // The program ends with exit code 1 even after a normal close through its main window.
      EXPECT_EQ(d.Close(), 1) << "the run always ends with 1";
    }
    // The conf.ini is removed again, so it cannot affect later tests or a user's real setting.
    DeleteFileW(conf.c_str());
    std::string log = Log();
    for (const std::string& s : c.present) EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.absent) EXPECT_EQ(log.find(s), std::string::npos) << s << "\n" << log;
    // The file count is checked after the process has ended, so anything the program left behind
    // shows up.
    EXPECT_EQ(testutil::CountFiles(temp.path(), L"*"), 0) << "prompt copy and other temporary files are gone";
  }
}

TEST_F(ProcessTest, SecondStartHandsOverAndExitsZero) {
  // A stranger with our class and title but without the mark must not take
  // the hand-over, nor stop the first start.
  WNDCLASSEXW wc = {sizeof(wc)};
  // The window uses DefWindowProcW and its user data stays 0, so it matches the program's window
  // by class and title only, not by mark.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kUtilityClass;
  RegisterClassExW(&wc);
  HWND stranger = CreateWindowExW(0, kUtilityClass, kSingleInstanceTitle, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
  ASSERT_TRUE(stranger);

  TempFolder temp(L"proc_tmp");
  Downloader first;
  ASSERT_TRUE(first.Start(L"", temp.path()));
  ASSERT_TRUE(first.WaitForWindows()) << "the stranger window did not count as a running instance";
  HWND utility = first.UtilityWindow();
  // The program's own hand-over window carries the mark, and this is what sets it apart from the
  // stranger.
  EXPECT_EQ(GetWindowLongPtrW(utility, GWLP_USERDATA), kSingleInstanceMark);
  EXPECT_FALSE(IsWindowVisible(utility));
  HWND main = first.MainWindow();
  // The main window is minimised so the test can see the second start bring it back.
  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(main) != FALSE; }, 10000));

  {
    Downloader second;
    // The second run shares the same temporary folder, so the final count covers both runs.
    ASSERT_TRUE(second.Start(L"-debug", temp.path()));
    // The second start hands over to the first and ends with 0, while the first keeps running.
    EXPECT_EQ(second.WaitExit(), 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return !IsIconic(main) && IsWindowVisible(main); }, 10000))
      << "the running instance came back from the taskbar";
  EXPECT_EQ(first.Close(), 1);
  // The stranger window is destroyed only after the first instance has closed, so it was present
  // during both starts.
  DestroyWindow(stranger);
  EXPECT_EQ(testutil::CountFiles(temp.path(), L"*"), 0);
}

// Two starts a moment apart (a double double-click): exactly one runs on,
// the other hands over to it and exits 0, whether or not the running one's
// window exists yet when the other looks. Started at the same moment either
// (or, on a loaded machine, 50 ms apart) either may be the one that runs.
TEST_F(ProcessTest, TwoStartsCloseTogetherLeaveOneRunning) {
  // Delays of 0 ms, 50 ms and 300 ms between the two starts; each round uses its own folder and
  // process pair.
  for (DWORD delay_ms : {0u, 50u, 300u}) {
    SCOPED_TRACE(delay_ms);
    TempFolder temp(L"proc_tmp");
    Downloader a, b;
    ASSERT_TRUE(a.Start(L"", temp.path()));
    Sleep(delay_ms);
    ASSERT_TRUE(b.Start(L"", temp.path()));
    long a_code = -1, b_code = -1;
    // The || short-circuits, so b is polled only while a still runs. Whichever ends first gets its
    // code recorded, and the other code stays -1.
    WaitUntil([&] { return (a_code = a.WaitExit(0)) != -1 || (b_code = b.WaitExit(0)) != -1; }, 60000);
    ASSERT_TRUE(a_code != -1 || b_code != -1) << "one of the two starts hands over and ends";
    // The start that has not ended is the instance that runs on.
    Downloader& running = a_code != -1 ? b : a;
    EXPECT_EQ(a_code != -1 ? a_code : b_code, 0);
    // Only with 300 ms between the starts is the order asserted; at 0 ms and 50 ms either start
    // may be the one that runs on.
    if (delay_ms >= 300) {
      EXPECT_EQ(&running, &a) << "the later start is the one that hands over";
    }
    ASSERT_TRUE(running.WaitForWindows());
    // -1 here means the remaining instance did not end on its own after the other one handed over
    // to it.
    EXPECT_EQ(running.WaitExit(0), -1);
    EXPECT_EQ(running.Close(), 1);
  }
}

TEST_F(ProcessTest, OwnVersionResource) {
  EXPECT_EQ(GetFileVersionText(ExePath()), L"1.0.0.1");
}

}  // namespace
