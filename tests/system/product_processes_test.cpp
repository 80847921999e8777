// The product's processes stopped without any program of the installation,
// and who holds an old file at the commit: real child processes copied into
// a product folder's "bin" and elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "system/file_holders.h"
#include "system/product_processes.h"
#include "system_test_util.h"

namespace {

using systest::TempFolder;

// A child that runs (windowless) until its event is set or it is ended.
struct Waiting {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

Waiting StartWaiting(const std::wstring& exe, const systest::NamedEvent& event) {
  std::wstring line = systest::Quote(exe) + L" wait " + event.name();
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  Waiting w;
  // No console of its own: a console host left behind by an ended child would
  // keep the test's output open.
  if (CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    w.process = pi.hProcess;
    w.pid = pi.dwProcessId;
  }
  return w;
}

// A process with no window to close is ended after the grace; one of the
// same name outside the product's "bin" is never touched; the ones asked are
// remembered with their start time.
TEST(ProductProcesses, EndedAfterTheGraceOnlyInTheProductFolder) {
  TempFolder tmp(L"prodproc");
  const std::wstring product = tmp / L"Plovex";
  for (const std::wstring& folder : {product, product + L"\\bin", tmp / L"Other", tmp / L"Other\\bin"})
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring inside = product + L"\\bin\\adb.exe";
  const std::wstring outside = tmp / L"Other\\bin\\adb.exe";
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), inside.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), outside.c_str(), FALSE));
  systest::NamedEvent never;
  Waiting a = StartWaiting(inside, never);
  Waiting b = StartWaiting(outside, never);
  ASSERT_NE(a.process, nullptr);
  ASSERT_NE(b.process, nullptr);

  const std::vector<RunningProcess> found = FindProductProcesses({L"adb.exe", L"Plovex.exe"}, {product});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, a.pid);
  EXPECT_EQ(_wcsicmp(found[0].image.c_str(), inside.c_str()), 0) << systest::Narrow(found[0].image);

  FILETIME started = {};
  ASSERT_TRUE(ProcessStartTime(a.pid, &started));
  EXPECT_FALSE(WasAskedToStop(a.pid, started));
  EXPECT_EQ(StopProcesses(found, {product}, 200), 1);
  EXPECT_EQ(WaitForSingleObject(a.process, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(WasAskedToStop(a.pid, started));
  FILETIME other = started;
  other.dwLowDateTime ^= 1;
  EXPECT_FALSE(WasAskedToStop(a.pid, other)) << "the same identifier later is another process";

  // Told by identifier only, a process whose image is not the product's is left.
  EXPECT_EQ(StopProcesses({{b.pid, inside}}, {product}, 200), 0);
  EXPECT_EQ(WaitForSingleObject(b.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(b.process, 0);
  WaitForSingleObject(b.process, 10000);
  CloseHandle(a.process);
  CloseHandle(b.process);
}

// Data may stay old for a run; old code may stay only while product
// processes that were asked to stop still hold it.
TEST(FileHolders, HeldOldFilesByKindAndHolder) {
  struct Case {
    const wchar_t* name;
    bool known;
    std::vector<bool> asked;
    HeldOldFile verdict;
  } cases[] = {
      {L"plovex.rcc", false, {}, HeldOldFile::kKeep},
      {L"settings.ini", true, {false}, HeldOldFile::kKeep},
      {L"PlovexCommon.dll", true, {true}, HeldOldFile::kKeep},
      {L"Plovex.exe", true, {true, true}, HeldOldFile::kKeep},
      {L"PlovexCommon.dll", true, {true, false}, HeldOldFile::kFail},
      {L"PlovexCommon.dll", true, {false}, HeldOldFile::kFail},
      {L"Plovex.exe", false, {}, HeldOldFile::kFail},
      {L"Plovex.exe", true, {}, HeldOldFile::kFail},  // nobody named: no answer
      {L"app.exe.manifest", true, {false}, HeldOldFile::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.name));
    EXPECT_EQ(JudgeHeldOldFile(c.name, c.known, c.asked), c.verdict);
  }
}

// Only Windows' restart manager names who holds a file.
TEST(FileHolders, WindowsOnlyTheHolderIsNamed) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: the restart manager names the process that holds an old program file open "
                    "(Wine's cannot tell, and such a file fails the commit there)";
  TempFolder tmp(L"holders");
  const std::wstring file = tmp / L"PlovexCommon.dll";
  ASSERT_TRUE(systest::WriteBytes(file, "MZ"));
  systest::NamedEvent ready, done;
  std::wstring line = systest::Quote(systest::ChildToolPath()) + L" hold " + systest::Quote(file) + L" 1 " +
                      ready.name() + L" " + done.name();
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &si, &pi));
  ASSERT_TRUE(ready.Wait(30000));
  std::vector<FileHolder> holders;
  EXPECT_TRUE(ProcessesHoldingFile(file, &holders));
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, pi.dwProcessId);
  done.Set();
  WaitForSingleObject(pi.hProcess, 30000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace
