/*
 * Runs a helper child tool with verbs such as exit, print, flood, wait, leave, cwd, write-handle
 * and env, and checks RunWithPipe's exit codes, captured output, time limits, working folder,
 * handle inheritance and environment. It also tests ChildEnvironment, QuoteCommandLinePath,
 * FindProcessesByName and GetProcessImagePath. Tests that must find their processes by name copy
 * the tool under a unique name into a temporary folder. Runs on helper threads write into a struct
 * of their own, which the test reads only after waiting on that thread.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdint>
#include <shellapi.h>
#include <map>
#include <string>
#include <vector>

#include "system/file_util.h"
#include "system/process_util.h"
#include "system/work_area.h"
#include "system_test_util.h"

namespace {

using systest::ChildToolPath;
using systest::Quote;

// Puts the tool's full, quoted path first, because RunWithPipe refuses programs that are not named
// by a full path.
std::wstring ChildCommand(const std::wstring& args) { return Quote(ChildToolPath()) + L" " + args; }

TEST(RunWithPipe, ResultsOfChildrenThatRan) {
  struct Case {
    const wchar_t* args;
    DWORD code;
    const char* out;
    const char* err;
  } cases[] = {
      {L"exit 5", 5, "", ""},
      {L"exit 0", 0, "", ""},
      {L"print \"2.1 Mesa\" \"\" 0", 0, "2.1 Mesa", ""},
      {L"print \"to out\" \"to err\" 3", 3, "to out", "to err"},
      {L"print \"\" \"Error: CreateContext failed\" 1", 1, "", "Error: CreateContext failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.args));
    // The sentinel shows whether RunWithPipe wrote the exit code at all.
    DWORD code = 12345;
    // Starting out with "kept:" lets the check below prove that output is appended to the string,
    // not assigned over it.
    std::string out = "kept:", err;
    EXPECT_TRUE(RunWithPipe(ChildCommand(c.args), 30000, &code, &out, &err));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, std::string("kept:") + c.out) << "output is appended";
    EXPECT_EQ(err, c.err);
  }
}

// Each command names a file that does not exist, a bare program name, or has an unclosed quote.
// RunWithPipe must return false, leave the sentinel code as it was, and capture nothing.
TEST(RunWithPipe, MissingProgramLeavesTheExitCode) {
  systest::TempFolder dir;
  // Missing, or not named by a full path (never searched for).
  for (std::wstring cmd : {Quote(dir / L"no_such_tool.exe"), Quote(dir / L"no_such_tool.exe") + L" x -y",
                           std::wstring(L"cmd.exe /c exit 3"), std::wstring(L"\"cmd.exe\" /c exit 3"),
                           std::wstring(L"\"child_tool.exe\" exit 3"), std::wstring(L"\"") + ChildToolPath()}) {
    DWORD code = 12345;
    std::string out, err;
    EXPECT_FALSE(RunWithPipe(cmd, 5000, &code, &out, &err));
    EXPECT_EQ(code, 12345u);
    EXPECT_TRUE(out.empty());
  }
}

TEST(RunWithPipe, LargeOutputOnBothStreamsDoesNotBlock) {
  const size_t kBytes = 1024 * 1024;
  DWORD code = 12345;
  std::string out, err;
  // No time limit: a child blocked on a full pipe would hang the test.
  ASSERT_TRUE(RunWithPipe(ChildCommand(L"flood " + std::to_wstring(kBytes)), 0, &code, &out, &err));
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(out.size(), kBytes);
  ASSERT_EQ(err.size(), kBytes);
  const std::string pattern = "0123456789abcdefghijklmnopqrstuvwxyz\n";
  std::string expected;
  expected.reserve(kBytes);
  // The 37-character pattern repeats. For example, byte 37 is '0' again, and the last byte, index
  // 1048575, is 1048575 % 37 = 32, which is 'w'.
  for (size_t i = 0; i < kBytes; ++i) expected += pattern[i % pattern.size()];
  // EXPECT_TRUE on == keeps gtest from printing two megabyte-long strings when the check fails.
  EXPECT_TRUE(out == expected) << "standard output arrives whole and in order";
  EXPECT_TRUE(err == expected) << "standard error arrives whole and in order";
}

// A copy of the child tool under a name of its own, so that its processes
// can be found by name.
struct NamedChild {
  systest::TempFolder dir;
  // The unique name means FindProcessesByName sees only processes started by this test.
  std::wstring name = systest::Unique(L"child") + L".exe";
  // FALSE lets CopyFileW overwrite an existing file of that name.
  bool Make() { return CopyFileW(ChildToolPath().c_str(), (dir / name).c_str(), FALSE) != FALSE; }
  std::wstring Command(const std::wstring& args) const { return Quote(dir / name) + L" " + args; }
};

TEST(RunWithPipe, ChildOutlivingTheLimitIsEndedWithWhatItStarted) {
  // The child, and a process the child started that holds our pipes.
  for (const wchar_t* mode : {L"wait", L"leave-and-wait"}) {
    SCOPED_TRACE(systest::Narrow(mode));
    systest::NamedEvent release;
    NamedChild child;
    ASSERT_TRUE(child.Make());
    DWORD code = 12345;
    std::string out, err;
    // With a 1000 ms limit and a child that waits for an event nobody has set, the run fails and
    // reports kExitCodeTimedOut.
    EXPECT_FALSE(RunWithPipe(child.Command(std::wstring(mode) + L" " + release.name()), 1000, &code, &out, &err));
    EXPECT_EQ(code, kExitCodeTimedOut);

    // Nothing of it is left to write beside the next attempt.
    std::vector<DWORD> left;
    // Polls up to 50 times, 100 ms apart (about 5 s), for every process of that name to be gone.
    // Any survivors stay in left.
    for (int i = 0; i < 50 && !(left = FindProcessesByName(child.name)).empty(); ++i) Sleep(100);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) still running";
    // The event is set even when nothing is left. Each survivor then gets 30 s to exit before
    // TerminateProcess ends it.
    release.Set();
    for (DWORD pid : left) {
      HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
      if (p && WaitForSingleObject(p, 30000) != WAIT_OBJECT_0) TerminateProcess(p, 1);
      if (p) CloseHandle(p);
    }
  }
}

// Filled by RunPipeHolder on its own thread. The test reads it only after that thread has ended.
struct PipeHolderRun {
  std::wstring command;
  DWORD code = 12345;
  std::string out;
  bool ok = false;
};

DWORD WINAPI RunPipeHolder(void* param) {
  PipeHolderRun* r = static_cast<PipeHolderRun*>(param);
  std::string err;
  // Time limit 0, so only RunWithPipe's own handling of the left-behind process can end the run.
  r->ok = RunWithPipe(r->command, 0, &r->code, &r->out, &err);
  return 0;
}

TEST(RunWithPipe, ProcessLeftHoldingThePipesDoesNotHoldTheRun) {
  systest::NamedEvent release;
  NamedChild child;
  ASSERT_TRUE(child.Make());
  PipeHolderRun run;
  // leave makes the child start a process that keeps the pipes, then exit with 4 after writing
  // "left".
  run.command = child.Command(L"leave " + release.name() + L" 4");
  HANDLE thread = CreateThread(nullptr, 0, RunPipeHolder, &run, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // No time limit: the run ends with the child plus the short grace, while
  // the process it left keeps the pipes open until released.
  bool returned = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(returned) << "the run waited for the process the child left behind";
  release.Set();
  // Waits without limit after the release, so run is never read while the thread may still write
  // to it.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.code, 4u);
  EXPECT_EQ(run.out, "left");
}

TEST(RunWithPipe, ChildRunsInItsOwnFolder) {
  // Wherever we stand, the child starts in its program's folder.
  wchar_t ours[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, ours);
  systest::TempFolder elsewhere;
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.path().c_str()));
  DWORD code = 12345;
  std::string out, err;
  bool ran = RunWithPipe(ChildCommand(L"cwd"), 30000, &code, &out, &err);
  // The old folder is restored before any assertion, so a failing check cannot leave the test
  // standing in a temporary folder.
  SetCurrentDirectoryW(ours);
  ASSERT_TRUE(ran);
  std::wstring tool = ChildToolPath();
  // The expected folder is the tool path up to its last backslash.
  std::string folder = systest::Narrow(tool.substr(0, tool.rfind(L'\\')));
  // A trailing backslash printed by the child is dropped. lstrcmpiA then compares without regard
  // to case.
  if (!out.empty() && out.back() == '\\') out.pop_back();
  EXPECT_EQ(lstrcmpiA(out.c_str(), folder.c_str()), 0) << out;
}

TEST(RunWithPipe, InheritableHandlesOfOursAreNotInherited) {
  systest::TempFolder dir;
  std::wstring file = dir / L"ours.txt";
  // bInheritHandle TRUE makes the handle inheritable, so only RunWithPipe's choice of what to pass
  // keeps it from the child.
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE ours = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(ours, INVALID_HANDLE_VALUE);
  DWORD code = 12345;
  std::string out, err;
  // The child gets the handle's numeric value. Exit code 1 and an empty file show that it could
  // not write through it.
  bool ran = RunWithPipe(ChildCommand(L"write-handle " + std::to_wstring(reinterpret_cast<uintptr_t>(ours))), 30000,
                         &code, &out, &err);
  CloseHandle(ours);
  ASSERT_TRUE(ran);
  EXPECT_EQ(code, 1u) << "the child could write through our handle";
  EXPECT_EQ(systest::ReadBytes(file), "");
}

// The environment block: the system's folders only, sorted by name, ended by
// an empty string.
TEST(ChildEnvironment, TheFewVariablesOfTheSystem) {
  // SystemDrive is the first two characters of the Windows folder. ComSpec and the Wbem entry of
  // PATH are built under the system folder, and TEMP and TMP both take the third argument. The
  // final extra L'\0' ends the block.
  const std::wstring block = ChildEnvironment(L"C:\\Windows", L"C:\\Windows\\system32", L"C:\\Data\\tmp\\1-2");
  const std::wstring expected = std::wstring(L"ComSpec=C:\\Windows\\system32\\cmd.exe") + L'\0' +
                                L"PATH=C:\\Windows\\system32;C:\\Windows;C:\\Windows\\system32\\Wbem" + L'\0' +
                                L"SystemDrive=C:" + L'\0' + L"SystemRoot=C:\\Windows" + L'\0' + L"TEMP=C:\\Data\\tmp\\1-2" + L'\0' +
                                L"TMP=C:\\Data\\tmp\\1-2" + L'\0' + L"windir=C:\\Windows" + L'\0' + L'\0';
  EXPECT_EQ(block, expected);
}

// What the user set in our environment never reaches a child: it gets the
// few variables above, and a TEMP of its own in the protected work area,
// gone once it has ended.
TEST(RunWithPipe, ChildrenGetAMinimalEnvironment) {
  // PATH is saved so the planted value can be put back after the run.
  wchar_t saved_path[4096] = {};
  GetEnvironmentVariableW(L"PATH", saved_path, ARRAYSIZE(saved_path));
  // A variable of our own that must not appear among the child's.
  ASSERT_TRUE(SetEnvironmentVariableW(L"PLOVEX_PLANTED", L"1"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", L"C:\\planted"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TEMP", L"C:\\planted"));
  DWORD code = 1;
  std::string out, err;
  const bool ran = RunWithPipe(ChildCommand(L"env"), 30000, &code, &out, &err);
  SetEnvironmentVariableW(L"PLOVEX_PLANTED", nullptr);
  SetEnvironmentVariableW(L"PATH", saved_path);
  ASSERT_TRUE(ran);
  EXPECT_EQ(code, 0u);
  std::map<std::string, std::string> env;
  // Splits the child's output into NAME=value lines. A last line without '\n' runs to the end of
  // out.
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    // The search starts at 1 so that a name beginning with '=' keeps its first character.
    const size_t eq = line.find('=', 1);
    // Wine adds its own variables to every process.
    if (eq != std::string::npos && line.compare(0, 4, "WINE") != 0) env[line.substr(0, eq)] = line.substr(eq + 1);
    at = end + 1;
  }
  // std::map keeps its keys in byte order, so names comes out sorted.
  std::vector<std::string> names;
  for (const auto& e : env) names.push_back(e.first);
  EXPECT_EQ(names, (std::vector<std::string>{"ComSpec", "PATH", "SystemDrive", "SystemRoot", "TEMP", "TMP", "windir"})) << out;
  wchar_t windows[MAX_PATH] = {};
  GetSystemWindowsDirectoryW(windows, MAX_PATH);
  EXPECT_EQ(env["SystemRoot"], systest::Narrow(windows));
  EXPECT_EQ(env["PATH"].find("planted"), std::string::npos);
  const std::string area = systest::Narrow(PrepareWorkArea());
  // TEMP must start with the work area plus "\tmp\". For example, an area of 4 characters means
  // the first 9 characters are compared.
  EXPECT_EQ(env["TEMP"].compare(0, area.size() + 5, area + "\\tmp\\"), 0) << env["TEMP"];
  EXPECT_EQ(env["TMP"], env["TEMP"]);
  // The child's TEMP folder must no longer exist once the run has returned.
  EXPECT_FALSE(systest::Exists(systest::Widen(env["TEMP"]))) << "removed once the child ended";
}

TEST(QuoteCommandLinePath, OneRuleForEveryPath) {
  const struct {
    const wchar_t* path;
    bool accepted;
    const wchar_t* quoted;
  } cases[] = {
      {L"C:\\Program Files\\Plovex", true, L"\"C:\\Program Files\\Plovex\""},
      {L"C:\\Plovex", true, L"\"C:\\Plovex\""},
      // A backslash before the closing quote would escape it.
      {L"D:\\", true, L"\"D:\\\\\""},
      {L"D:\\Games\\\\", true, L"\"D:\\Games\\\\\\\\\""},
      {L"C:\\a\\b c\\d", true, L"\"C:\\a\\b c\\d\""},
      // A quote would end the quoting and add arguments of its own.
      {L"C:\\x\" -o\"C:\\Windows", false, L""},
      {L"C:\\x\"", false, L""},
      {L"", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.path));
    // Rejected cases are not checked for their output.
    std::wstring quoted = L"untouched";
    EXPECT_EQ(QuoteCommandLinePath(c.path, &quoted), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(quoted, c.quoted);
      // What the child's argument splitting gives back is the path itself.
      int argc = 0;
      std::wstring line = L"prog.exe " + quoted;
      // CommandLineToArgvW splits the way a child's startup would. For "D:\" quoted as "D:\\", two
      // backslashes before the quote give back one.
      LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
      ASSERT_EQ(argc, 2);
      std::wstring back = argv[1];
      LocalFree(argv);
      std::wstring expected = c.path;
      EXPECT_EQ(back.substr(0, expected.size()), expected);
    }
  }
}

struct ConcurrentRun {
  std::wstring text;
  DWORD code = 0;
  std::string out;
  bool ok = false;
  HANDLE thread = nullptr;
};

DWORD WINAPI RunOnThread(void* param) {
  ConcurrentRun* r = static_cast<ConcurrentRun*>(param);
  std::string err;
  // Each child prints its own text to standard output and "x" to standard error, then exits 0.
  r->ok = RunWithPipe(ChildCommand(L"print " + r->text + L" x 0"), 0, &r->code, &r->out, &err);
  return 0;
}

TEST(RunWithPipe, ConcurrentRunsKeepTheirOwnOutput) {
  // Four runs start at once, each on its own thread with its own struct.
  ConcurrentRun runs[4];
  for (int i = 0; i < 4; ++i) {
    runs[i].text = L"run" + std::to_wstring(i);
    runs[i].thread = CreateThread(nullptr, 0, RunOnThread, &runs[i], 0, nullptr);
  }
  for (ConcurrentRun& r : runs) {
    // Up to 120 s per thread before the struct is read.
    ASSERT_EQ(WaitForSingleObject(r.thread, 120000), WAIT_OBJECT_0);
    CloseHandle(r.thread);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out, systest::Narrow(r.text));
  }
}

TEST(Processes, FoundByNameIgnoringCaseWithTheirImagePath) {
  systest::TempFolder dir;
  std::wstring name = systest::Unique(L"FindMe") + L".exe";
  std::wstring exe = dir / name;
  ASSERT_TRUE(CopyFileW(ChildToolPath().c_str(), exe.c_str(), FALSE));
  systest::NamedEvent release;
  systest::Child child;
  ASSERT_TRUE(child.Start(Quote(exe) + L" wait " + release.name()));

  std::wstring upper = name, lower = name;
  // Upper- and lower-case copies of the name check that the lookup ignores case.
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
  for (const std::wstring& query : {name, upper, lower}) {
    std::vector<DWORD> pids = FindProcessesByName(query);
    ASSERT_EQ(pids.size(), 1u) << systest::Narrow(query);
    EXPECT_EQ(pids[0], child.pid());
  }
  // A name that no running process has gives an empty list.
  EXPECT_TRUE(FindProcessesByName(L"no_such_process_" + name).empty());

  std::wstring image;
  ASSERT_TRUE(GetProcessImagePath(child.pid(), &image));
  EXPECT_EQ(lstrcmpiW(image.c_str(), exe.c_str()), 0) << systest::Narrow(image);
  // An identifier with no process behind it must make GetProcessImagePath fail.
  EXPECT_FALSE(GetProcessImagePath(0xFFFFFFF0, &image));

  // Setting the event lets the waiting child exit before End.
  release.Set();
  child.End();
}

}  // namespace
