#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "system/file_util.h"
#include "system/process_util.h"
#include "system_test_util.h"

namespace {

using systest::ChildToolPath;
using systest::Quote;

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
    DWORD code = 12345;
    std::string out = "kept:", err;
    EXPECT_TRUE(RunWithPipe(ChildCommand(c.args), 30000, &code, &out, &err));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(out, std::string("kept:") + c.out) << "output is appended";
    EXPECT_EQ(err, c.err);
  }
}

TEST(RunWithPipe, MissingProgramLeavesTheExitCode) {
  systest::TempFolder dir;
  for (std::wstring cmd : {Quote(dir / L"no_such_tool.exe"), Quote(dir / L"no_such_tool.exe") + L" x -y"}) {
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
  for (size_t i = 0; i < kBytes; ++i) expected += pattern[i % pattern.size()];
  EXPECT_TRUE(out == expected) << "standard output arrives whole and in order";
  EXPECT_TRUE(err == expected) << "standard error arrives whole and in order";
}

TEST(RunWithPipe, ChildOutlivingTheLimitGives301AndKeepsRunning) {
  systest::NamedEvent release;
  std::wstring name = systest::Unique(L"slowchild") + L".exe";
  systest::TempFolder dir;
  ASSERT_TRUE(CopyFileW(ChildToolPath().c_str(), (dir / name).c_str(), FALSE));
  DWORD code = 12345;
  std::string out, err;
  EXPECT_FALSE(RunWithPipe(Quote(dir / name) + L" wait " + release.name(), 300, &code, &out, &err));
  EXPECT_EQ(code, kExitCodeTimedOut);

  // The child was not ended by the runner: it is still there until released.
  std::vector<DWORD> pids = FindProcessesByName(name);
  ASSERT_EQ(pids.size(), 1u);
  HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pids[0]);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  release.Set();
  if (WaitForSingleObject(child, 30000) != WAIT_OBJECT_0) TerminateProcess(child, 1);
  WaitForSingleObject(child, 10000);
  CloseHandle(child);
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
  r->ok = RunWithPipe(ChildCommand(L"print " + r->text + L" x 0"), 0, &r->code, &r->out, &err);
  return 0;
}

TEST(RunWithPipe, ConcurrentRunsKeepTheirOwnOutput) {
  ConcurrentRun runs[4];
  for (int i = 0; i < 4; ++i) {
    runs[i].text = L"run" + std::to_wstring(i);
    runs[i].thread = CreateThread(nullptr, 0, RunOnThread, &runs[i], 0, nullptr);
  }
  for (ConcurrentRun& r : runs) {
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
  CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
  CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
  for (const std::wstring& query : {name, upper, lower}) {
    std::vector<DWORD> pids = FindProcessesByName(query);
    ASSERT_EQ(pids.size(), 1u) << systest::Narrow(query);
    EXPECT_EQ(pids[0], child.pid());
  }
  EXPECT_TRUE(FindProcessesByName(L"no_such_process_" + name).empty());

  std::wstring image;
  ASSERT_TRUE(GetProcessImagePath(child.pid(), &image));
  EXPECT_EQ(lstrcmpiW(image.c_str(), exe.c_str()), 0) << systest::Narrow(image);
  EXPECT_FALSE(GetProcessImagePath(0xFFFFFFF0, &image));

  release.Set();
  child.End();
}

}  // namespace
