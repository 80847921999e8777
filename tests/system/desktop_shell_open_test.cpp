// Programs and pages opened for the user: the way chosen from what was found
// of the desktop shell, the start of a real program through it (or, where no
// shell can be reached, directly), and on real Windows the rights it gets.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <string>

#include "system/desktop_shell_open.h"
#include "system_test_util.h"

namespace {

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool RunningElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated;
}

// Waits for the child to write its report.
std::string WaitForReport(const std::wstring& path) {
  std::string report;
  for (int i = 0; i < 100 && (report = systest::ReadBytes(path)).empty(); ++i) Sleep(100);
  return report;
}

TEST(DesktopOpenRoute, ThroughTheShellOnlyWhenAnotherProcessOffersIt) {
  struct Case {
    const char* name;
    bool window;
    DWORD shell_pid;
    HRESULT reach;
    DesktopOpenRoute route;
  } cases[] = {
      {"shell found and reached", true, 200, S_OK, kOpenThroughDesktopShell},
      {"no shell window (no shell runs)", false, 0, S_OK, kOpenDirectly},
      {"shell window of our own process", true, 100, S_OK, kOpenDirectly},
      {"shell window without a process", true, 0, S_OK, kOpenDirectly},
      {"shell does not offer its desktop view", true, 200, E_NOINTERFACE, kOpenDirectly},
      {"shell not reached at all", true, 200, E_FAIL, kOpenDirectly},
      {"no desktop among the shell windows", true, 200, REGDB_E_CLASSNOTREG, kOpenDirectly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopShellFindings found;
    found.shellWindow = c.window;
    found.shellProcessId = c.shell_pid;
    found.ownProcessId = 100;
    found.reach = c.reach;
    const char* why = nullptr;
    EXPECT_EQ(ChooseDesktopOpenRoute(found, &why), c.route);
    EXPECT_EQ(why != nullptr, c.route == kOpenDirectly) << "a direct start always says why";
  }
}

// Through the desktop shell the program starts in the folder given; where no
// shell can be reached nothing is started with our rights in its place.
TEST(DesktopOpen, StartsTheProgramInItsFolderOrNothing) {
  systest::TempFolder tmp;
  const std::wstring report = tmp / L"report.txt";
  const char* why = nullptr;
  if (!OpenThroughDesktopShell(systest::ChildToolPath(), L"rights " + systest::Quote(report), tmp.path(), &why)) {
    ASSERT_NE(why, nullptr) << "a refusal says why";
    EXPECT_FALSE(systest::Exists(report)) << "nothing started in the shell's place";
    GTEST_SKIP() << "no desktop shell runs here (" << why << "): the start through it shows only on Windows";
  }
  std::string text = WaitForReport(report);
  ASSERT_FALSE(text.empty()) << "the program never ran";
  std::string folder;
  for (wchar_t c : tmp.path()) folder += static_cast<char>(c);
  EXPECT_NE(text.find("folder=" + folder), std::string::npos) << text;
}

// Real Windows, elevated: a program started through the desktop shell runs
// with the desktop user's normal rights, not with ours.
TEST(DesktopOpen, ProgramStartedForTheUserRunsUnelevated) {
  if (UnderWine())
    GTEST_SKIP() << "needs real Windows: checks that a program started through the desktop shell runs with "
                    "an unelevated token while the test itself runs elevated";
  if (!RunningElevated())
    GTEST_SKIP() << "needs an elevated run: checks that a program started through the desktop shell runs "
                    "with an unelevated token";
  systest::TempFolder tmp;
  const std::wstring report = tmp / L"report.txt";
  const char* why = nullptr;
  ASSERT_TRUE(OpenThroughDesktopShell(systest::ChildToolPath(), L"rights " + systest::Quote(report), tmp.path(),
                                      &why))
      << (why ? why : "");
  std::string text = WaitForReport(report);
  ASSERT_FALSE(text.empty()) << "the program never ran";
  EXPECT_NE(text.find("elevated=0"), std::string::npos) << text;
}

}  // namespace
