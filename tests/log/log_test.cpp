/*
 * Checks the log writer: lines given to LogAssist pass through the test thread's UI loop to the
 * log thread, which appends them to a numbered file in the chosen folder. Each test drains both
 * queues before reading the file. The tests cover the line format, the level threshold, debug-only
 * lines, a folder outside the code page and the cutting of long lines. They also cover the choice
 * between two files by size and age, and lines held while no UI loop exists.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "log/log.h"
#include "tests/support/test_files.h"

namespace {

std::string TempDir(const char* name) {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string dir = std::string(tmp) + name + std::to_string(GetCurrentProcessId());
  // Process ids come round again under Wine: start from an empty folder.
  test_support::RemoveTree(std::wstring(dir.begin(), dir.end()));
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

// Truncates and fills the file with size bytes of 'x', so only its length matters to the file
// choice.
void WriteFileOfSize(const std::string& path, DWORD size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << std::string(size, 'x');
}

// Converts with the ANSI code page. The first call's count includes the terminator, so the string
// gets n - 1 characters; an empty or unconvertible input gives an empty string and no second call.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &out[0], n);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Moves the last write time back. FILETIME counts 100 ns units, so one minute is 600000000 of them
// and 60 minutes 36000000000.
void SetWriteTime(const std::string& path, int minutes_ago) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
  u.QuadPart -= ULONGLONG(minutes_ago) * 60 * 10000000ULL;
  ft.dwLowDateTime = u.LowPart;
  ft.dwHighDateTime = u.HighPart;
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
}

// The UI loop of the test thread, as slot 0, for the filter hop.
class LogTest : public testing::Test {
 protected:
  // Debug mode is switched off at both ends, so a test that turns it on does not carry it into the
  // next.
  void SetUp() override {
    loop_ = new base::MessageLoop(base::MessageLoop::TYPE_UI);
    base::RegisterThreadLoop(base::THREAD_UI, loop_);
    simlog::SetDebugMode(false);
  }
  // The loop is unregistered before it is deleted, so nothing posts to a freed loop.
  void TearDown() override {
    base::RegisterThreadLoop(base::THREAD_UI, nullptr);
    delete loop_;
    simlog::SetDebugMode(false);
  }
  // Log files are written in text mode, so lines end with CR LF.
// Runs what the UI thread has queued, then waits until the log thread has
  // written everything handed to it.
  void Drain() {
    // PostQuit and then Run processes the tasks already queued and returns at the quit. A task
    // posted to the log thread after them runs only once the earlier writes are done, so the event
    // marks the file complete. The wait gives up after 10 s.
    loop_->PostQuit();
    loop_->Run();
    base::Thread* t = base::LogThread();
    // With no log thread running there is nothing to wait for.
    if (!t->IsRunning()) return;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
    WaitForSingleObject(done, 10000);
    CloseHandle(done);
  }
  base::MessageLoop* loop_ = nullptr;
};

TEST_F(LogTest, LinesReachTheFileInOrderWithTimeStampAndNoLocation) {
  std::string dir = TempDir("logA");
  simlog::LogAssist log;
  log.SetFilePrefix("TestLog");
  // The threshold is 3, so the level 4 line below is dropped.
  log.Start(3, dir);
  log.Log("net\\url_fetcher.cc", 10, 3, "first", true);
  // The last argument decides whether the line is emitted; with debug mode off, this one is not.
  log.Log("net\\url_fetcher.cc", 11, 3, "debug only", simlog::DebugMode());
  log.Log("net\\url_fetcher.cc", 12, 4, "above threshold", true);
  log.Log("net\\url_fetcher.cc", 13, 3, "second", true);
  Drain();
  std::string text = ReadAll(dir + "\\TestLog0.log");
  // The line holds a date with one- or two-digit month and day, a time with milliseconds, one
  // space, the message and CR LF. A location would have added a tab.
  std::regex line(R"(\d{4}\.\d{1,2}\.\d{1,2} \d\d:\d\d:\d\d:\d\d\d (first|second)\r\n)");
  std::smatch m;
  std::string rest = text;
  std::vector<std::string> got;
  while (std::regex_search(rest, m, line)) {
    got.push_back(m[1]);
    rest = m.suffix();
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"})) << text;
  EXPECT_EQ(text.find("debug only"), std::string::npos);
  EXPECT_EQ(text.find("above threshold"), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
}

// The log folder sits in the user's profile, whose name the code page may
// not spell.
TEST_F(LogTest, AFolderOutsideTheCodePageWorks) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  // The folder name cannot be spelled in the ANSI code page, so only wide-character calls reach
  // it.
  const std::wstring dir = std::wstring(tmp) + L"\x0394\x65E5\x0E01log" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  simlog::LogAssist log;
  log.SetFilePrefix("WideLog");
  log.Start(3, dir);
  log.Log("DoApp.cpp", 1, 3, "reached", true);
  Drain();
  const std::wstring file = dir + L"\\WideLog0.log";
  // The file is opened with shared read and write, so the open does not fail while the log thread
  // holds it.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the log file is in the wide folder";
  char buf[256] = {};
  DWORD got = 0;
  ReadFile(h, buf, sizeof(buf) - 1, &got, nullptr);
  CloseHandle(h);
  EXPECT_NE(std::string(buf, got).find("reached\r\n"), std::string::npos);
  EXPECT_EQ(log.wide_file_path(), file);
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
}

TEST_F(LogTest, DebugModeAddsTheSourceLocationAndLongLinesAreCut) {
  std::string dir = TempDir("logB");
  simlog::SetDebugMode(true);
  simlog::LogAssist log;
  log.SetFilePrefix("TestLog");
  log.Start(3, dir);
  // A second Start keeps the first folder in use; the check at the end shows the second folder was
  // never made.
  log.Start(3, dir + "\\elsewhere");  // ignored: already started
  log.Log("UI\\UIMainWindowEx.cpp", 77, 3, "dbg", simlog::DebugMode());
  // 3000 characters exceed the line capacity, so this line is cut.
  log.Log("DoApp.cpp", 5, 3, std::string(3000, 'a'), true);
  Drain();
  std::string text = ReadAll(dir + "\\TestLog0.log");
  // In debug mode the message is followed by a tab, the file name after its last backslash, and
  // the line number in parentheses.
  EXPECT_NE(text.find("dbg\tUIMainWindowEx.cpp(77)\r\n"), std::string::npos) << text;
  size_t start = text.find("aaaa");
  ASSERT_NE(start, std::string::npos);
  size_t end = text.find('\n', start);
  ASSERT_NE(end, std::string::npos) << "a cut line still ends its line";
  size_t line_start = text.rfind('\n', start);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  // The 2048-character line is written in text mode: its line end becomes CR LF.
  EXPECT_EQ(end + 1 - line_start, simlog::kLineCapacity + 1);
  EXPECT_EQ(GetFileAttributesA((dir + "\\elsewhere").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogTest, DebugMacroWritesOnlyInDebugMode) {
  // The macros write to the process-wide log; no other test starts it.
  std::string dir = TempDir("logMacro");
  simlog::LogAssist& log = simlog::GetLog();
  log.SetFilePrefix("TestLog");
  log.Start(3, dir);
  simlog::SetDebugMode(false);
  // The macros take a file name and a printf-style format. SIMLOG_DEBUG writes only while debug
  // mode is on, and SIMLOG_ALWAYS writes regardless.
  SIMLOG_DEBUG("DoApp.cpp", "quiet=%d", 1);
  SIMLOG_ALWAYS("DoApp.cpp", "always=%d", 2);
  simlog::SetDebugMode(true);
  SIMLOG_DEBUG("DoApp.cpp", "loud=%d", 3);
  simlog::SetDebugMode(false);
  Drain();
  std::string text = ReadAll(dir + "\\TestLog0.log");
  EXPECT_EQ(text.find("quiet=1"), std::string::npos) << text;
  EXPECT_NE(text.find("always=2"), std::string::npos) << text;
  EXPECT_NE(text.find("loud=3"), std::string::npos) << text;
}

TEST_F(LogTest, EmptyDirectoryLeavesLoggingOff) {
  simlog::LogAssist log;
  log.SetFilePrefix("TestLog");
  log.Start(3, "");
  log.Log("DoApp.cpp", 1, 3, "nothing", true);
  Drain();
  // An empty folder leaves no file chosen, so file_path stays empty and the line goes nowhere.
  EXPECT_TRUE(log.file_path().empty());
}

// older is the index given the earlier write time. chosen is the file expected, and emptied tells
// whether it is removed at choice time.
struct FileCase {
  const char* name;
  long size0, size1;  // -1: no file
  int older;          // which file is older when both exist
  int chosen;
  bool emptied;
};

TEST(LogFileChoice, PicksTheFirstFileWithRoomOrEmptiesTheOlder) {
  // A file under 0x20000 bytes has room: 0x1FFFF is chosen and 0x20000 is full. With both full,
  // the older file is chosen and deleted, to be written anew.
  const FileCase cases[] = {
      {"no files", -1, -1, 0, 0, false},
      {"0x1FFFF is still chosen", 0x1FFFF, 10, 0, 0, false},
      {"first full", 0x20000, 10, 0, 1, false},
      {"second missing", 0x20000, -1, 0, 1, false},
      {"both full, second older", 0x20000, 0x20001, 1, 1, true},
      {"both full, first older", 0x20001, 0x20000, 0, 0, true},
  };
  int n = 0;
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = TempDir(("choice" + std::to_string(n++)).c_str());
    std::string f[2] = {dir + "\\PlovexDownloaderLog0.log", dir + "\\PlovexDownloaderLog1.log"};
    long sizes[2] = {c.size0, c.size1};
    for (int i = 0; i < 2; ++i) {
      DeleteFileA(f[i].c_str());
      if (sizes[i] >= 0) WriteFileOfSize(f[i], DWORD(sizes[i]));
    }
    // Write times matter only when both files exist: one is set an hour back, the other five
    // minutes.
    if (c.size0 >= 0 && c.size1 >= 0) {
      SetWriteTime(f[c.older], 60);
      SetWriteTime(f[1 - c.older], 5);
    }
    simlog::LogAssist log;
    log.SetFilePrefix("PlovexDownloaderLog");
    log.ChooseLogFile(Wide(dir));
    EXPECT_EQ(log.file_path(), f[c.chosen]);
    DWORD attrs = GetFileAttributesA(f[c.chosen].c_str());
    if (c.emptied) {
      EXPECT_EQ(attrs, INVALID_FILE_ATTRIBUTES) << "the older full file is deleted";
    }
  }
}

TEST(LogFileChoice, AFileInPlaceOfTheFolderIsReplaced) {
  std::string dir = TempDir("logC") + "\\sub";
  // A read-only file sits where the folder should be. The choice must still end with a folder
  // there and P0.log in it.
  WriteFileOfSize(dir, 5);
  SetFileAttributesA(dir.c_str(), FILE_ATTRIBUTE_READONLY);
  simlog::LogAssist log;
  log.SetFilePrefix("P");
  log.ChooseLogFile(Wide(dir));
  DWORD a = GetFileAttributesA(dir.c_str());
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(log.file_path(), dir + "\\P0.log");
}

TEST(LogFormat, FormatTextCutsAt2046) {
  EXPECT_EQ(simlog::FormatText("%s-%d", "a", 5), "a-5");
  EXPECT_EQ(simlog::FormatText("%s", std::string(5000, 'z').c_str()).size(), 2046u);
}

}  // namespace

namespace {

// A line logged before any UI loop exists is held, not lost, and reaches the
// file once the log starts; the hold is bounded.
TEST(LogBeforeTheUiLoop, HeldLinesFollowTheStart) {
  // No UI loop is registered, so lines cannot be handed on yet.
  base::RegisterThreadLoop(base::THREAD_UI, nullptr);
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string dir = std::string(tmp) + "logHeld" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  DeleteFileA((dir + "\\Held0.log").c_str());

  simlog::LogAssist log;
  log.SetFilePrefix("Held");
  log.Log("DoApp.cpp", 1, 3, "get custom setting failed!", true);
  log.Log("DoApp.cpp", 2, 3, "not emitted", false);
  // Only the emitted line is held; the one with emit false is dropped outright.
  EXPECT_EQ(log.held_lines(), 1u);
  log.Start(3, dir);  // no loop yet either: the lines keep waiting
  EXPECT_EQ(log.held_lines(), 1u);
  for (int i = 0; i < 400; ++i) log.Log("DoApp.cpp", 3, 3, "filler", true);
  // 400 more lines stop at kMaxHeldLines, and the rest are dropped.
  EXPECT_EQ(log.held_lines(), simlog::kMaxHeldLines);

  base::MessageLoop loop(base::MessageLoop::TYPE_UI);
  base::RegisterThreadLoop(base::THREAD_UI, &loop);
  // With a loop registered, Start hands the held lines on and the hold empties.
  log.Start(3, dir);
  EXPECT_EQ(log.held_lines(), 0u);
  log.Log("DoApp.cpp", 4, 3, "after the start", true);
  // The same drain as the fixture's: run the UI loop to its quit, then wait for the log thread to
  // reach a marker task.
  loop.PostQuit();
  loop.Run();
  base::Thread* t = base::LogThread();
  ASSERT_TRUE(t->IsRunning());
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  t->GetLoop()->PostTask(base::MakeLambdaClosure([done] { SetEvent(done); }));
  WaitForSingleObject(done, 10000);
  CloseHandle(done);
  // The loop is unregistered before it is destroyed at the end of the test.
  base::RegisterThreadLoop(base::THREAD_UI, nullptr);

  std::string text = ReadAll(dir + "\\Held0.log");
  size_t held = text.find("get custom setting failed!\r\n");
  size_t after = text.find("after the start\r\n");
  EXPECT_NE(held, std::string::npos) << text;
  EXPECT_NE(after, std::string::npos);
  EXPECT_LT(held, after) << "held lines come first";
  EXPECT_EQ(text.find("not emitted"), std::string::npos);
}

}  // namespace
