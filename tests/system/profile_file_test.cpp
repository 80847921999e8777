#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

#include "system/desktop_user.h"
#include "system/profile_file.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::TempFolder;

// Runs `command` on the desktop `desktop` of this window station and
// collects what it writes to its standard output.
bool RunOnDesktop(const std::wstring& command, const std::wstring& desktop, std::string* out) {
  SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &sa, 0)) return false;
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  std::wstring name = desktop;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  si.lpDesktop = &name[0];
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write;
  si.hStdError = write;
  PROCESS_INFORMATION pi = {};
  std::wstring line = command;
  const bool started =
      CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi) != FALSE;
  CloseHandle(write);
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) out->append(buffer, got);
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(read);
  return started;
}

TEST(ProfileFile, StepsFromTheRootDown) {
  const std::wstring root = L"C:\\Users\\me";
  struct Case {
    std::wstring root, path;
    bool ok;
    std::vector<std::wstring> steps;
  } cases[] = {
      {root, L"C:\\Users\\me\\AppData\\Local\\Plovex\\conf.ini", true,
       {L"C:\\Users\\me", L"C:\\Users\\me\\AppData", L"C:\\Users\\me\\AppData\\Local",
        L"C:\\Users\\me\\AppData\\Local\\Plovex", L"C:\\Users\\me\\AppData\\Local\\Plovex\\conf.ini"}},
      {root + L"\\", L"c:\\users\\ME\\Desktop\\Plovex.lnk", true,
       {L"C:\\Users\\me", L"C:\\Users\\me\\Desktop", L"C:\\Users\\me\\Desktop\\Plovex.lnk"}},  // root spelled as given
      {L"D:\\", L"D:\\Docs\\err.txt", true, {L"D:\\", L"D:\\Docs", L"D:\\Docs\\err.txt"}},
      {root, L"C:\\Users\\me\\AppData\\..\\..\\other\\conf.ini", false, {}},
      {root, L"C:\\Users\\me\\.\\conf.ini", false, {}},
      {root, L"C:\\Users\\me\\AppData/Local\\conf.ini", false, {}},
      {root, L"C:\\Users\\me\\AppData\\\\conf.ini", false, {}},
      {root, L"C:\\Users\\meX\\conf.ini", false, {}},
      {root, L"C:\\Users\\me", false, {}},
      {root, L"C:\\Users\\me\\", false, {}},
      {L"", L"C:\\Users\\me\\conf.ini", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> steps;
    EXPECT_EQ(LinkCheckSteps(c.root, c.path, &steps), c.ok) << systest::Narrow(c.path);
    EXPECT_EQ(steps, c.steps) << systest::Narrow(c.path);
  }
}

// A data folder whose name the code page cannot spell: read, write,
// append and replace all reach the right file.
TEST(ProfileFile, WideFolderNames) {
  TempFolder root;
  const std::wstring folder = root / L"\x0394\x65E5\x0E01";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring file = folder + L"\\\x0416.txt";
  EXPECT_TRUE(IsLinkFreeProfilePath(file));
  EXPECT_TRUE(WriteProfileFile(file, "one", false));
  EXPECT_TRUE(WriteProfileFile(file, "+two", true));
  std::string bytes;
  EXPECT_TRUE(ReadProfileFile(file, &bytes));
  EXPECT_EQ(bytes, "one+two");
  EXPECT_TRUE(WriteProfileFile(file, "x", false)) << "truncates";
  EXPECT_EQ(systest::ReadBytes(file), "x");
  EXPECT_TRUE(ReplaceProfileFile(file, "replaced"));
  EXPECT_EQ(systest::ReadBytes(file), "replaced");
  EXPECT_FALSE(Exists(file + L".new"));
  EXPECT_FALSE(WriteProfileFile(folder + L"\\missing\\f.txt", "x", true)) << "folders are not made";
  EXPECT_FALSE(ReadProfileFile(folder + L"\\none.txt", &bytes));
  EXPECT_EQ(Utf8ToWidePath(WideToUtf8Path(file)), file);
}

bool RunHidden(const std::wstring& line) {
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

TEST(ProfileFile, LinksAtTheFileOrAboveAreRefused) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: a junction above a profile file or a link at it is refused, "
                    "its target neither written nor truncated (Wine makes no links)";
  TempFolder root, outside;
  ASSERT_TRUE(systest::WriteBytes(outside / L"win.ini", "precious"));
  const std::wstring junction = root / L"data";
  ASSERT_TRUE(RunHidden(L"cmd.exe /c mklink /J \"" + junction + L"\" \"" + outside.path() + L"\""));
  ASSERT_NE(GetFileAttributesW(junction.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_FALSE(IsLinkFreeProfilePath(junction + L"\\win.ini"));
  EXPECT_FALSE(WriteProfileFile(junction + L"\\win.ini", "x", false));
  EXPECT_FALSE(ReplaceProfileFile(junction + L"\\win.ini", "x"));

  const std::wstring link = root / L"staging_file";
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), (outside / L"win.ini").c_str(), 0));
  EXPECT_FALSE(WriteProfileFile(link, "", false));
  EXPECT_FALSE(WriteProfileFile(link, "x", true));
  EXPECT_EQ(systest::ReadBytes(outside / L"win.ini"), "precious");
  // A deletion goes to the link itself, never to its target or through a
  // junction above it.
  EXPECT_FALSE(DeleteProfileFile(junction + L"\\win.ini"));
  EXPECT_TRUE(DeleteProfileFile(link));
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(systest::ReadBytes(outside / L"win.ini"), "precious");
}

// What a deletion in the profile finds there, and what becomes of it.
TEST(ProfileFile, DeletionByKind) {
  TempFolder root;
  ASSERT_TRUE(systest::WriteBytes(root / L"Plovex.lnk", "shortcut"));
  ASSERT_TRUE(systest::WriteBytes(root / L"pinned.lnk", "pin"));
  ASSERT_TRUE(SetFileAttributesW((root / L"pinned.lnk").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryW((root / L"folder.lnk").c_str(), nullptr));
  struct Case {
    const wchar_t* name;
    bool deleted;  // the call's answer
    bool gone;
  } cases[] = {
      {L"Plovex.lnk", true, true},
      {L"pinned.lnk", true, true},     // read-only goes too
      {L"missing.lnk", true, true},    // nothing there counts as deleted
      {L"folder.lnk", false, false},   // a folder is not a profile file
      {L"a\\..\\Plovex.lnk", false, true},  // not a plain path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.name));
    EXPECT_EQ(DeleteProfileFile(root / c.name), c.deleted);
    EXPECT_EQ(GetFileAttributesW((root / c.name).c_str()) == INVALID_FILE_ATTRIBUTES, c.gone);
  }
}

// Whose token may stand for the desktop user.
TEST(DesktopUser, OnlyAnotherProcessOfTheSameUser) {
  EXPECT_TRUE(IsDesktopUserToken(200, 100, true));
  EXPECT_FALSE(IsDesktopUserToken(100, 100, true)) << "our own window as the shell gives our own rights";
  EXPECT_FALSE(IsDesktopUserToken(0, 100, true)) << "no shell";
  EXPECT_FALSE(IsDesktopUserToken(200, 100, false)) << "another user's shell";
}

// With a desktop shell of the same user (Windows, elevated) profile work
// runs with the shell's unelevated token; without one it runs as before.
TEST(DesktopUser, ProfileWorkRunsWithTheShellsToken) {
  TempFolder root;
  {
    ScopedDesktopUser as_user;
    EXPECT_EQ(as_user.active(), DesktopUserToken() != nullptr);
    EXPECT_TRUE(WriteProfileFile(root / L"conf.ini", "[setting]\r\n", false)) << "work goes on either way";
    if (as_user.active() && !systest::RunningUnderWine()) {
      // (Wine's stand-in shell runs with the same token as everything.)
      HANDLE token = nullptr;
      ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
      TOKEN_ELEVATION elevation = {};
      DWORD size = 0;
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
      CloseHandle(token);
      EXPECT_EQ(elevation.TokenIsElevated, 0u) << "the shell's token is the user's unelevated one";
    }
  }
  HANDLE after = nullptr;
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &after)) << "back to our own rights";
  if (after) CloseHandle(after);
  if (!DesktopUserToken() || systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows and its desktop shell: that profile work runs with the shell's unelevated token "
                    "shows only there";
}

// What writes, creates, truncates or deletes a profile file: only the
// desktop user may; without one, only reading goes on.
TEST(DesktopUser, WhatChangesAProfileFile) {
  struct Case {
    DWORD access;
    DWORD disposition;
    bool changes;
  } cases[] = {
      {GENERIC_READ, OPEN_EXISTING, false},
      {FILE_READ_ATTRIBUTES, OPEN_EXISTING, false},
      {GENERIC_READ, OPEN_ALWAYS, true},  // may create it
      {GENERIC_WRITE, OPEN_EXISTING, true},
      {FILE_APPEND_DATA, OPEN_ALWAYS, true},
      {DELETE, OPEN_EXISTING, true},
      {FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, true},
      {GENERIC_READ, CREATE_NEW, true},
      {GENERIC_READ, TRUNCATE_EXISTING, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access << " " << c.disposition);
    EXPECT_EQ(ChangesProfileFile(c.access, c.disposition), c.changes);
    EXPECT_TRUE(MayOpenProfileFile(true, c.access, c.disposition));
    EXPECT_EQ(MayOpenProfileFile(false, c.access, c.disposition), !c.changes);
  }
}

const wchar_t kNoShellFolderVariable[] = L"PLOVEX_NO_SHELL_FOLDER";

// Run only as the child of the test below, on a desktop without a shell:
// prints what each kind of profile work did.
TEST(DesktopUserChild, DISABLED_ProfileWorkWithoutAShell) {
  wchar_t folder[MAX_PATH] = {};
  ASSERT_NE(GetEnvironmentVariableW(kNoShellFolderVariable, folder, MAX_PATH), 0u);
  const std::wstring root = folder;
  std::string read;
  printf("token=%d write=%d replace=%d delete=%d read=%d\n", DesktopUserToken() != nullptr,
         WriteProfileFile(root + L"\\new.ini", "x", false), ReplaceProfileFile(root + L"\\kept.ini", "changed"),
         DeleteProfileFile(root + L"\\kept.ini"), ReadProfileFile(root + L"\\kept.ini", &read) && read == "kept");
}

// A program of the user can end the desktop shell before it starts us: then
// nothing is written or deleted in the profile, while reading still works.
// Shown on a desktop of its own, which has no shell window.
TEST(DesktopUser, WithoutAShellNothingInTheProfileChanges) {
  if (systest::RunningUnderWine())
    GTEST_SKIP() << "needs Windows: on a desktop without a shell no profile file is written, replaced or deleted, "
                    "and reading goes on (Wine's shell window is the whole session's)";
  TempFolder root;
  ASSERT_TRUE(systest::WriteBytes(root / L"kept.ini", "kept"));
  HDESK desktop = CreateDesktopW(L"PlovexNoShell", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  ASSERT_NE(desktop, nullptr);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(kNoShellFolderVariable, root.path().c_str());
  DWORD code = 1;
  std::string out, err;
  const bool ran = RunOnDesktop(systest::Quote(self) +
                                    L" --gtest_also_run_disabled_tests "
                                    L"--gtest_filter=DesktopUserChild.DISABLED_ProfileWorkWithoutAShell",
                                L"PlovexNoShell", &out);
  SetEnvironmentVariableW(kNoShellFolderVariable, nullptr);
  CloseDesktop(desktop);
  ASSERT_TRUE(ran);
  EXPECT_NE(out.find("token=0 write=0 replace=0 delete=0 read=1"), std::string::npos) << out;
  EXPECT_FALSE(Exists(root / L"new.ini"));
  EXPECT_EQ(systest::ReadBytes(root / L"kept.ini"), "kept");
}

}  // namespace
