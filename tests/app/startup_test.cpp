// Command line, debug variable, identity and shortcut names, derived paths,
// conf.ini and the single-instance lookup.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>
#include "app/app_config.h"
#include "app/config_file.h"
#include "app/global.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "system/sys_info.h"
#include "test_util.h"

namespace {

using testutil::TempFolder;

// One command line and the CGlobal fields ParseArguments must leave for it; each field below is
// compared by the loop.
struct CommandCase {
  const wchar_t* name;
  std::wstring args;  // after the program path
  bool hasFileUrl;
  bool debugMode;
  std::string languageOverride;
  bool officialChannel;
  std::wstring cmdInstallPath;
  std::string packageUrl;
  std::string packageSize;
  std::string packageMd5;
  bool autoUpgrade;
  std::string installType;
};

TEST(CommandLine, OptionsFillTheirFields) {
  // A 3003-character folder, longer than kMaxOptionValue, so that case checks the value is cut to
  // exactly that length.
  const std::wstring longPath = L"C:\\" + std::wstring(3000, L'p');
  const CommandCase cases[] = {
      {L"no arguments", L"", false, false, "", true, L"", "", "", "", false, "normal"},
      {L"debug", L"-debug", false, true, "", true, L"", "", "", "", false, "normal"},
      {L"fileurl keeps no value", L"-fileurl:http://h/a.7z", true, false, "", true, L"", "", "", "", false,
       "normal"},
      {L"language", L"-lan:lan_jp", false, false, "lan_jp", true, L"", "", "", "", false, "normal"},
      {L"later occurrence wins", L"-lan:lan_kr -lan:lan_vn", false, false, "lan_vn", true, L"", "", "", "", false,
       "normal"},
      {L"options are case-sensitive", L"-DEBUG -Lan:lan_jp -URL:x", false, false, "", true, L"", "", "", "",
       false, "normal"},
      {L"an option runs to the end of its own argument", L"-debug-lan:lan_jp", false, true, "", true, L"", "", "",
       "", false, "normal"},
      {L"url without size", L"-url:http://h/p.7z", false, false, "", true, L"", "http://h/p.7z", "", "", false,
       "normal"},
      {L"url, size and md5", L"-url:http://h/p.7z -size:123456 -md5:0123abcd", false, false, "", true, L"",
       "http://h/p.7z", "123456", "0123abcd", false, "normal"},
      {L"automatic upgrade", L"-auto", false, false, "", true, L"", "", "", "", true, "upgrade"},
      {L"internal edition", L"-unExternalZel:", false, false, "", false, L"", "", "", "", false, "normal"},
      {L"internal edition with folder in separate arguments", L"-unExternalZel:1 -installpath:D:\\Games\\Plovex",
       false, false, "", false, L"D:\\Games\\Plovex", "", "", "", false, "normal"},
      // Options match at the start of an argument only: a value that contains
      // an option's text is still the value it was given as.
      {L"a folder ending in -debug stays a folder", L"-installpath:C:\\a-debug", false, false, "", true,
       L"C:\\a-debug", "", "", "", false, "normal"},
      {L"a folder containing -auto and -url: stays a folder", L"\"-installpath:D:\\x -auto -url:h\"", false, false,
       "", true, L"D:\\x -auto -url:h", "", "", "", false, "normal"},
      {L"a language value containing -installpath:", L"-lan:lan_jp-installpath:C:\\x", false, false,
       "lan_jp-installpath:C:\\x", true, L"", "", "", "", false, "normal"},
      {L"an URL containing -debug and -md5:", L"-url:https://h/p-debug.7z?-md5:1", false, false, "", true, L"",
       "https://h/p-debug.7z?-md5:1", "", "", false, "normal"},
      {L"the internal edition does not take the rest of its argument", L"-unExternalZel:-installpath:E:\\P", false,
       false, "", false, L"", "", "", "", false, "normal"},
      {L"an option inside an argument is no option", L"x-lan:lan_jp x-debug /-auto", false, false, "", true, L"",
       "", "", "", false, "normal"},
      {L"a blank before the option", L"\" -debug\"", false, false, "", true, L"", "", "", "", false, "normal"},
      {L"quoted folder with blanks", L"\"-installpath:C:\\Program Files\\My Plovex\"", false, false, "", true,
       L"C:\\Program Files\\My Plovex", "", "", "", false, "normal"},
      {L"wide folder kept as is", L"-installpath:C:\\游戏\\Plovex", false, false, "", true, L"C:\\游戏\\Plovex", "",
       "", "", false, "normal"},
      {L"over-long value is cut to the buffer", L"-installpath:" + longPath, false, false, "", true,
       longPath.substr(0, kMaxOptionValue), "", "", "", false, "normal"},
      {L"unknown arguments are ignored", L"foo /bar --size=3", false, false, "", true, L"", "", "", "", false,
       "normal"},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(testutil::WideToUtf8(c.name));
    CGlobal g;
    // The quoted program path goes first, as in a real command line, so the options follow it as
    // separate arguments.
    ParseArguments((L"\"C:\\dl\\PlovexDownloader.exe\" " + c.args).c_str(), g);
    EXPECT_EQ(g.hasFileUrl, c.hasFileUrl);
    EXPECT_EQ(g.debugMode, c.debugMode);
    EXPECT_EQ(g.languageOverride, c.languageOverride);
    EXPECT_EQ(g.officialChannel, c.officialChannel);
    EXPECT_EQ(g.cmdInstallPath, c.cmdInstallPath);
    EXPECT_EQ(g.packageUrl, c.packageUrl);
    EXPECT_EQ(g.packageSize, c.packageSize);
    EXPECT_EQ(g.packageMd5, c.packageMd5);
    EXPECT_EQ(g.autoUpgrade, c.autoUpgrade);
    EXPECT_EQ(g.installType, c.installType);
  }
}

TEST(CommandLine, ProgramPathIsNotAnOption) {
  CGlobal g;
  // Option text inside the program path itself must set nothing.
  ParseArguments(L"\"C:\\-debug\\-auto.exe\"", g);
  EXPECT_FALSE(g.debugMode);
  EXPECT_FALSE(g.autoUpgrade);
}

// The user's environment reaches an elevated process too, where any
// unelevated program of the user may have set it: it counts only unelevated.
TEST(DebugVariable, OnlyANonEmptyValueSwitchesDebugOnAndOnlyUnelevated) {
  // Environment variable names are compared without regard to case on Windows, so this spelling
  // names the same variable the process test filters out in upper case.
  const char* kName = "JirssvYxxgs8714";
  // 150 characters, longer than the read buffer the case name refers to.
  std::string longValue(150, 'v');
  struct {
    const char* name;
    const char* value;  // null: unset
    bool elevated;
    bool before;
    bool after;
  } cases[] = {
      {"unset", nullptr, false, false, false},
      {"empty value", "", false, false, false},
      {"a value", "1", false, false, true},
      {"a value longer than the buffer", longValue.c_str(), false, false, true},
      {"never clears -debug", nullptr, false, true, true},
      {"elevated: a value is ignored", "1", true, false, false},
      {"elevated: -debug stays", "1", true, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null value deletes the variable, which gives the unset cases.
    SetEnvironmentVariableA(kName, c.value);
    CGlobal g;
    // before stands for the debugMode that -debug may already have set; the cases show the
    // variable only ever turns it on.
    g.debugMode = c.before;
    ReadDebugVariable(g, c.elevated);
    EXPECT_EQ(g.debugMode, c.after);
  }
  // The variable is removed afterwards so later tests, and processes started from this one, do not
  // inherit it.
  SetEnvironmentVariableA(kName, nullptr);
}

TEST(StartupSteps, ShortcutNamesAndIdentityFollowTheLanguage) {
  IAppConfig* config = AppConfig();
  CGlobal g;
  g.productFolder = L"Plovex";
  g.shortcutName = L"from resource";
  // Language code 0 must give the names and channel checked against the domestic getters; code 3
  // below must give the others.
  g.languageCode = 0;
  SetShortcutNames(g);
  EXPECT_EQ(g.shortcutName, L"璞珞.lnk");
  EXPECT_EQ(g.uninstallShortcutName, L"璞珞卸载器.lnk");
  EXPECT_EQ(g.shortcutFolder, L"\\Plovex");
  SetIdentity(g);
  // SetIdentity fills the channel id, the token and the MAC address from the configuration and the
  // machine.
  EXPECT_EQ(channelId, config->GetChannelIdDomestic());
  EXPECT_EQ(channelToken, config->GetChannelTokenDomestic());
  EXPECT_EQ(macAddress, GetMacAddress());

  g.languageCode = 3;
  g.productFolder = L"PlovexBeta";
  SetShortcutNames(g);
  EXPECT_EQ(g.shortcutName, L"Plovex.lnk");
  EXPECT_EQ(g.uninstallShortcutName, L"Plovex_unload.lnk");
  EXPECT_EQ(g.shortcutFolder, L"\\PlovexBeta");
  SetIdentity(g);
  EXPECT_EQ(channelId, config->GetChannelId());
  EXPECT_EQ(channelToken, config->GetChannelToken());
  // The non-domestic channel id is expected to be exactly 32 characters.
  EXPECT_EQ(channelId.size(), 32u);
}

TEST(DerivedPaths, InstallRootAndFolder) {
  // Each row holds: Vista or later, whether D: is a fixed drive, D:'s file system, and the root
  // that DefaultInstallRoot must choose. "C:\Program Files (x86)" is passed as the fallback for
  // Vista and later.
  struct {
    bool vista, fixedD;
    const wchar_t* fileSystemOfD;
    const wchar_t* expected;
  } roots[] = {
      {true, false, L"", L"C:\\Program Files (x86)"},
      {false, false, L"", L"C:\\Program Files"},
      {true, true, L"NTFS", L"D:\\Program Files"},
      {false, true, L"NTFS", L"D:\\Program Files"},
      {true, true, L"ReFS", L"D:\\Program Files"},
      // A D: that stores no access lists is no place for the product.
      {true, true, L"FAT32", L"C:\\Program Files (x86)"},
      {true, true, L"exFAT", L"C:\\Program Files (x86)"},
      {false, true, L"", L"C:\\Program Files"},
  };
  // On failure the message shows the two flags and the length of the file-system name.
  for (auto& r : roots)
    EXPECT_EQ(DefaultInstallRoot(r.vista, r.fixedD, r.fileSystemOfD, L"C:\\Program Files (x86)"), r.expected)
        << r.vista << r.fixedD << " " << std::wstring(r.fileSystemOfD).size();

  CGlobal g;
  g.productFolder = L"Plovex";
  // Default folder: the root, a backslash and the product folder, so "D:\Program Files" plus
  // "Plovex" gives "D:\Program Files\Plovex".
  DeriveInstallPath(g, L"D:\\Program Files");
  EXPECT_EQ(g.installPath, L"D:\\Program Files\\Plovex");
  // "-installpath:" replaces the whole folder, no product folder appended,
  // once it passes the checks of a typed folder; a refused one leaves the
  // default folder.
  wchar_t windows[MAX_PATH] = {};
  // The Windows folder of this machine, so the system-folder refusals hold wherever the test runs.
  GetWindowsDirectoryW(windows, MAX_PATH);
  struct CommandFolderCase {
    std::wstring given;
    std::wstring installPath;
  } folders[] = {
      {L"C:\\Apps", L"C:\\Apps"},
      {L"C:\\Apps\\", L"C:\\Apps"},
      {L"C:\\", L"C:\\Plovex"},  // a drive root gets the product folder, never "C:"
      {L"\\\\server\\share\\Plovex", L"D:\\Program Files\\Plovex"},
      {L"\\\\?\\C:\\Apps", L"D:\\Program Files\\Plovex"},
      {L"Apps\\Plovex", L"D:\\Program Files\\Plovex"},
      {L"C:Apps", L"D:\\Program Files\\Plovex"},
      {L"C:\\Apps\" -debug \"", L"D:\\Program Files\\Plovex"},
      {L"C:\\Apps\\..\\..\\Windows", L"D:\\Program Files\\Plovex"},
      {std::wstring(windows), L"D:\\Program Files\\Plovex"},
      {std::wstring(windows) + L"\\System32", L"D:\\Program Files\\Plovex"},
      {L"C:\\Program Files", L"D:\\Program Files\\Plovex"},
      {L"C:\\Apps%TEMP%", L"D:\\Program Files\\Plovex"},
  };
  // g is reused and only cmdInstallPath changes. Each expected value shows that a refused folder
  // does not keep the previous case's result.
  for (const CommandFolderCase& c : folders) {
    SCOPED_TRACE(testutil::WideToUtf8(c.given));
    g.cmdInstallPath = c.given;
    DeriveInstallPath(g, L"D:\\Program Files");
    EXPECT_EQ(g.installPath, c.installPath);
    // A refusal is kept for the flow to tell, never passed over in silence.
    EXPECT_EQ(g.cmdInstallPathRefused.empty(), c.installPath != L"D:\\Program Files\\Plovex");
  }
  CGlobal empty;  // no configuration: the root and a bare backslash
  DeriveInstallPath(empty, L"C:\\Program Files");
  // With an empty productFolder the result is the root plus a backslash, for example "C:\Program
  // Files\".
  EXPECT_EQ(empty.installPath, L"C:\\Program Files\\");
}

TEST(DerivedPaths, FoldersComeFromTheConfiguration) {
  // DerivePaths reads the process-wide Global(), so its product folder is set here and put back at
  // the end.
  std::wstring saved = Global().productFolder;
  Global().productFolder = L"Plovex";
  wchar_t local[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local);
  CGlobal g;
  DerivePaths(g);
  // packagePath is the local app data folder itself; the data folder, the log folder and conf.ini
  // sit below the product folder.
  EXPECT_EQ(g.packagePath, local);
  EXPECT_EQ(g.dataPath, std::wstring(local) + L"\\Plovex");
  EXPECT_EQ(g.logPath, std::wstring(local) + L"\\Plovex\\PlovexDownloader");
  EXPECT_EQ(ConfIniPath(), std::wstring(local) + L"\\Plovex\\conf.ini");
  Global().productFolder = saved;
}

TEST(FolderTree, CreatesEveryMissingLevelButNotOverLongPaths) {
  TempFolder tmp(L"tree");
  // Both kinds of separator are mixed on purpose; the check below uses backslashes, which shows
  // both count as level breaks.
  std::wstring deep = tmp / L"a\\b/c\\d";
  EXPECT_TRUE(CreateFolderTree(deep));
  EXPECT_TRUE(testutil::Exists(tmp / L"a\\b\\c\\d"));
  EXPECT_TRUE(CreateFolderTree(deep)) << "an existing folder is fine";

  std::wstring longPath = tmp / L"long\\";
  // The path is padded to 261 characters, one past MAX_PATH (260).
  longPath += std::wstring(261 - longPath.size(), L'x');
  ASSERT_EQ(longPath.size(), 261u);
  EXPECT_FALSE(CreateFolderTree(longPath));
  // Not even the first missing level of the over-long path is created.
  EXPECT_FALSE(testutil::Exists(tmp / L"long")) << "nothing of an over-long path is made";

  EXPECT_TRUE(CreateFolderTree(L"C:\\")) << "a drive root exists and is left alone";
  // An empty path fails rather than counting as an existing folder.
  EXPECT_FALSE(CreateFolderTree(L""));
}

TEST(ConfigFile, ReadsAndWritesTheSettingSection) {
  TempFolder tmp(L"conf");
  std::wstring file = tmp / L"x\\y\\conf.ini";
  CConfigFile* cf = ConfigFile();
  // Two calls return the same pointer.
  ASSERT_EQ(cf, ConfigFile()) << "one instance";
  // A missing file reads as empty; the "lan_en" default is not returned.
  EXPECT_EQ(cf->Read("setting", "language", "lan_en", file), "") << "missing file reads empty, default unused";

  // Write creates the missing x and y folders as well as the file.
  ASSERT_TRUE(cf->Write(L"setting", L"language", L"lan_jp", file)) << "folders and the file are made";
  ASSERT_TRUE(cf->Write(L"setting", L"version", L"1.0.0.2200", file));
  EXPECT_EQ(cf->Read("setting", "language", "", file), "lan_jp");
  // An upper-case section and a mixed-case key still find values that were written in lower case.
  EXPECT_EQ(cf->Read("SETTING", "Version", "", file), "1.0.0.2200");
  EXPECT_EQ(cf->Read("setting", "missing", "", file), "");
  EXPECT_EQ(cf->Read("other", "language", "", file), "");

  // A value longer than the 400-unit buffer comes back cut.
  ASSERT_TRUE(cf->Write(L"setting", L"language", std::wstring(600, L'z'), file));
  // 399 characters come back, because the 400-unit buffer keeps one unit for the terminator.
  EXPECT_EQ(cf->Read("setting", "language", "", file), std::string(399, 'z'));

  // An empty value reads like a missing one.
  ASSERT_TRUE(cf->Write(L"setting", L"language", L"", file));
  EXPECT_EQ(cf->Read("setting", "language", "", file), "");
}

// A top-level window of this process with the given class, title and mark.
HWND MakeWindow(const wchar_t* cls, const wchar_t* title, LONG_PTR mark) {
  WNDCLASSEXW wc = {sizeof(wc)};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  // A repeated registration of the same class fails and is ignored; the class already exists, so
  // CreateWindowExW still succeeds.
  RegisterClassExW(&wc);
  HWND hwnd = CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
  // The mark is stored in GWLP_USERDATA, which is where the single-instance lookup tells the
  // windows apart.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, mark);
  return hwnd;
}

// Removes every queued message for hwnd, so a later call sees only new ones. Returns true when a
// hand-over message with both parameters zero was among them.
bool TakeHandOver(HWND hwnd) {
  MSG msg;
  bool got = false;
  while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
    if (msg.message == kHandOverMessage && msg.wParam == 0 && msg.lParam == 0) got = true;
  }
  return got;
}

TEST(SingleInstance, OnlyAMarkedWindowTakesTheHandOver) {
  const wchar_t* cls = L"PlovexSingleInstanceTestClass";
  // No window of this class exists yet, so there is nothing to hand over to; an empty class name
  // also finds nothing.
  EXPECT_FALSE(HandOverToRunningInstance(cls));
  EXPECT_FALSE(HandOverToRunningInstance(L""));

  HWND stranger = MakeWindow(cls, kSingleInstanceTitle, 0x1234);
  ASSERT_TRUE(stranger);
  // Same class and title but a different mark: the window is not taken for the instance.
  EXPECT_EQ(FindRunningInstance(cls), nullptr) << "same class and title, another mark";
  EXPECT_FALSE(HandOverToRunningInstance(cls));

  HWND otherTitle = MakeWindow(cls, L"something else", kSingleInstanceMark);
  // Right mark but a different title: still not the instance.
  EXPECT_EQ(FindRunningInstance(cls), nullptr);

  HWND ours = MakeWindow(cls, kSingleInstanceTitle, kSingleInstanceMark);
  ASSERT_TRUE(ours);
  EXPECT_EQ(FindRunningInstance(cls), ours) << "the stranger does not hide the instance";
  EXPECT_TRUE(HandOverToRunningInstance(cls));
  // Only the marked window received the hand-over message; the stranger's queue held none.
  EXPECT_TRUE(TakeHandOver(ours));
  EXPECT_FALSE(TakeHandOver(stranger));

  DestroyWindow(ours);
  DestroyWindow(otherTitle);
  DestroyWindow(stranger);
}

}  // namespace

namespace {

TEST(StartupSteps, ProgramWithoutVersionResourceHasNoVersion) {
  // This test program carries no version resource; the downloader's own is
  // checked by the process test.
  EXPECT_EQ(ProgramVersionText(nullptr), "");
}

}  // namespace
