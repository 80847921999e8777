/*
 * Checks shortcut creation, target reading and old-shortcut removal against a private desktop.
 * ShortcutTest saves the user's Desktop entry under User Shell Folders, points it at a temporary
 * folder, checks that the shell resolves it there, and in TearDown restores the saved entry with
 * its original registry type. It also lays out a fake installation whose player is a copy of the
 * child tool, plus a second executable to serve as a target that is not the player. MakeLink and
 * ReadLink write and read .lnk files directly through IShellLinkW and IPersistFile, apart from the
 * code under test, and depend on the COM initialization done in SetUp. RemoveOldShortcuts is
 * checked on two desktops, one with a non-ASCII folder name, in both modes of its last argument.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <string>

#include "app/global.h"
#include "system/shortcuts.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::IsDir;
using systest::TempFolder;

// Per-user folder locations; the Desktop value here is what SHGetFolderPathW resolves for
// CSIDL_DESKTOPDIRECTORY.
const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Fields read back from a link file; show holds the SW_ value from GetShowCmd.
struct LinkInfo {
  std::wstring target, arguments, working;
  int show = 0;
};

bool MakeLink(const std::wstring& path, const std::wstring& target) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  link->SetPath(target.c_str());
  IPersistFile* file = nullptr;
  // The link is written only if IPersistFile is available and Save succeeds. Both interface
  // pointers are released on every path.
  bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            SUCCEEDED(file->Save(path.c_str(), TRUE));
  if (file) file->Release();
  link->Release();
  return ok;
}

bool ReadLink(const std::wstring& path, LinkInfo* info) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return false;
  IPersistFile* file = nullptr;
  bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
            SUCCEEDED(file->Load(path.c_str(), STGM_READ));
  if (ok) {
    wchar_t buf[MAX_PATH] = {};
    link->GetPath(buf, MAX_PATH, nullptr, 0);
    info->target = buf;
    // The buffer is cleared between getters, so a getter that writes nothing yields an empty field
    // rather than the previous one.
    buf[0] = 0;
    link->GetArguments(buf, MAX_PATH);
    info->arguments = buf;
    buf[0] = 0;
    link->GetWorkingDirectory(buf, MAX_PATH);
    info->working = buf;
    link->GetShowCmd(&info->show);
  }
  if (file) file->Release();
  link->Release();
  return ok;
}

// A private desktop (the user's desktop folder is pointed at a temporary
// folder through the real shell-folder setting) and a fake installation.
class ShortcutTest : public testing::Test {
 protected:
  void SetUp() override {
    // COM must be initialized on this thread before MakeLink or ReadLink create shell links.
    // TearDown balances this with CoUninitialize.
    CoInitialize(nullptr);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
    wchar_t buf[MAX_PATH] = {};
    // One wchar_t is held back so the saved value stays terminated. The value's type is kept so
    // TearDown can write it back unchanged.
    DWORD size = sizeof(buf) - sizeof(wchar_t);
    had_desktop_ = RegQueryValueExW(key, L"Desktop", nullptr, &desktop_type_, reinterpret_cast<BYTE*>(buf),
                                    &size) == ERROR_SUCCESS;
    saved_desktop_ = buf;
    RegCloseKey(key);
    // RedirectDesktop asserts, but a fatal failure inside a helper only returns from the helper;
    // the wrapper makes it stop SetUp as well.
    ASSERT_NO_FATAL_FAILURE(RedirectDesktop(desktop_.path()));

    // The fake installation: the player in workingFolder's bin folder is copied from the child
    // tool, and Other.exe sits at the install root as a target that is not the player.
    shortcut_.workingFolder = install_ / L"Plovex";
    shortcut_.fileName = systest::Unique(L"PlovexTest") + L".lnk";
    shortcut_.startMenuFolder = L"\\" + systest::Unique(L"PlovexMenu");
    CreateDirectoryW(shortcut_.workingFolder.c_str(), nullptr);
    CreateDirectoryW((shortcut_.workingFolder + L"\\bin").c_str(), nullptr);
    player_ = shortcut_.workingFolder + L"\\bin\\Plovex.exe";
    shortcut_.playerPath = player_;
    ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), player_.c_str(), FALSE));
    other_ = install_ / L"Other.exe";
    ASSERT_TRUE(CopyFileW(systest::ChildToolPath().c_str(), other_.c_str(), FALSE));
  }

  void TearDown() override {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
      if (had_desktop_)
        RegSetValueExW(key, L"Desktop", 0, desktop_type_, reinterpret_cast<const BYTE*>(saved_desktop_.c_str()),
                       static_cast<DWORD>((saved_desktop_.size() + 1) * sizeof(wchar_t)));
      else
        RegDeleteValueW(key, L"Desktop");
      RegCloseKey(key);
    }
    wchar_t menu[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, menu);
    // RemoveDirectoryW removes the start-menu folder only if it is empty, which is how the desktop
    // test leaves it.
    RemoveDirectoryW((std::wstring(menu) + shortcut_.startMenuFolder).c_str());
    CoUninitialize();
  }

  // Points the user's desktop folder at `d` through the real shell-folder setting.
  void RedirectDesktop(const std::wstring& d) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(d.c_str()),
                   static_cast<DWORD>((d.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    wchar_t resolved[MAX_PATH] = {};
    // Reading the setting back through the shell and comparing case-insensitively confirms that
    // the redirect took effect; otherwise the caller fails.
    SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, resolved);
    ASSERT_EQ(lstrcmpiW(resolved, d.c_str()), 0) << "desktop not redirected: " << systest::Narrow(resolved);
  }

  // startMenuFolder begins with a backslash, so it can be appended directly to the start-menu
  // path.
  std::wstring StartMenuFolder() {
    wchar_t menu[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_STARTMENU, nullptr, SHGFP_TYPE_CURRENT, menu);
    return std::wstring(menu) + shortcut_.startMenuFolder;
  }

  TempFolder desktop_{L"plovex_desktop_"};
  TempFolder install_{L"plovex_install_"};
  std::wstring player_, other_;
  PlayerShortcut shortcut_;
  bool had_desktop_ = false;
  DWORD desktop_type_ = REG_EXPAND_SZ;
  std::wstring saved_desktop_;
};

TEST_F(ShortcutTest, DesktopShortcutToThePlayer) {
  std::wstring path = desktop_ / shortcut_.fileName;
  // CreateDesktopShortcut must overwrite this older link, as the target check below shows.
  ASSERT_TRUE(MakeLink(path, other_)) << "an older shortcut of the same name";
  CreateDesktopShortcut(shortcut_);
  LinkInfo info;
  ASSERT_TRUE(ReadLink(path, &info));
  // Paths are compared case-insensitively because the shell may return them in a different case.
  EXPECT_EQ(lstrcmpiW(info.target.c_str(), player_.c_str()), 0) << systest::Narrow(info.target);
  EXPECT_EQ(info.arguments, L"");
  EXPECT_EQ(lstrcmpiW(info.working.c_str(), shortcut_.workingFolder.c_str()), 0);
  // Link files keep a normal window as SW_SHOWNORMAL.
  EXPECT_TRUE(info.show == SW_SHOW || info.show == SW_SHOWNORMAL) << info.show;
  std::wstring target;
  // ReadShortcutTarget must agree with the direct COM read.
  ASSERT_TRUE(ReadShortcutTarget(path, &target));
  EXPECT_EQ(lstrcmpiW(target.c_str(), player_.c_str()), 0);

  EXPECT_TRUE(IsDir(StartMenuFolder())) << "the start-menu folder exists, empty";

  // A second call with arguments set rewrites the same link file.
  shortcut_.arguments = L"-fast";
  CreateDesktopShortcut(shortcut_);
  ASSERT_TRUE(ReadLink(path, &info));
  EXPECT_EQ(info.arguments, L"-fast");
}

TEST_F(ShortcutTest, TargetOfThingsThatAreNoShortcut) {
  std::wstring target = L"untouched";
  // A file with the .lnk extension but no link content and a missing file both fail, and target
  // keeps its value.
  ASSERT_TRUE(systest::WriteBytes(desktop_ / L"plain.lnk", "not a link"));
  EXPECT_FALSE(ReadShortcutTarget(desktop_ / L"plain.lnk", &target));
  EXPECT_FALSE(ReadShortcutTarget(desktop_ / L"missing.lnk", &target));
  EXPECT_EQ(target, L"untouched");
}

// The desktop is enumerated and the names compared in UTF-16: the standard
// Chinese names are found on any code page, and a desktop folder whose name
// no code page spells is searched like any other.
TEST_F(ShortcutTest, OldShortcutsAreRemovedByTargetAndName) {
  // Roaming AppData path, under which the taskbar's pinned folder lives. SHCreateDirectoryExW
  // creates any missing part of the chain.
  std::wstring app_data = [] {
    wchar_t p[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, p);
    return std::wstring(p);
  }();
  std::wstring pinned_dir = app_data + L"\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar";
  SHCreateDirectoryExW(nullptr, pinned_dir.c_str(), nullptr);
  // The pinned entry is a plain file carrying the shortcut's own file name. Its removal in both
  // modes shows that pinned entries go by name, not by link target.
  std::wstring pinned = pinned_dir + L"\\" + shortcut_.fileName;

  // Each pass redirects the desktop to a different folder, the second with a non-ASCII name, and
  // repeats both removal modes there.
  for (const std::wstring& folder : {desktop_.path(), desktop_ / L"\u03a9\u0416\u684c\u9762"}) {
    SCOPED_TRACE(systest::Narrow(folder));
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_NO_FATAL_FAILURE(RedirectDesktop(folder));
    auto on_desktop = [&](const wchar_t* name) { return folder + L"\\" + name; };
    const std::wstring zel = on_desktop(L"Zel.lnk");                // standard name, player
    const std::wstring polydeck = on_desktop(L"Polydeck.lnk");      // standard name, elsewhere
    const std::wstring mine = on_desktop(L"My Plovex.lnk");         // own name, player
    const std::wstring text = on_desktop(L"Zel.txt");               // not a shortcut
    const std::wstring chinese = on_desktop(L"\x6CFD\x5C14\x6A21\x62DF\x5668.lnk");  // standard, in 936
    const std::wstring chinese2 = on_desktop(L"\x6CFD\x5C14\x591A\x5F00\x5668.LNK");  // the other, any case
    // make_all asserts inside a lambda, and a failure there only returns from the lambda, hence
    // ASSERT_NO_FATAL_FAILURE around each call. It recreates every entry, so the second mode
    // starts from the same set.
    auto make_all = [&] {
      ASSERT_TRUE(MakeLink(zel, player_));
      ASSERT_TRUE(MakeLink(polydeck, other_));
      ASSERT_TRUE(MakeLink(mine, player_));
      ASSERT_TRUE(MakeLink(chinese, player_));
      ASSERT_TRUE(MakeLink(chinese2, player_));
      ASSERT_TRUE(systest::WriteBytes(text, "Zel"));
      ASSERT_TRUE(systest::WriteBytes(pinned, "pinned"));
    };

    ASSERT_NO_FATAL_FAILURE(make_all());
    // With true, only links that have a standard name and point at the player go. zel goes;
    // polydeck (standard name, other target) stays, and so does mine (player target, own name).
    RemoveOldShortcuts(player_, shortcut_.fileName, true);
    EXPECT_FALSE(Exists(pinned));
    EXPECT_FALSE(Exists(zel));
    EXPECT_TRUE(Exists(polydeck));
    EXPECT_TRUE(Exists(mine)) << "another name stays with standard names only";
    EXPECT_TRUE(Exists(text));
    EXPECT_FALSE(Exists(chinese)) << "the code page 936 name, whatever the system's code page";
    EXPECT_FALSE(Exists(chinese2));

    ASSERT_NO_FATAL_FAILURE(make_all());
    // With false, every shortcut to the player goes whatever its name. The link to Other.exe and
    // the text file stay.
    RemoveOldShortcuts(player_, shortcut_.fileName, false);
    EXPECT_FALSE(Exists(pinned));
    EXPECT_FALSE(Exists(zel));
    EXPECT_FALSE(Exists(mine)) << "every shortcut to the player goes";
    EXPECT_TRUE(Exists(polydeck));
    EXPECT_TRUE(Exists(text));
    EXPECT_FALSE(Exists(chinese));
  }
}

TEST(ShortcutNames, StandardNamesInTheirCodePage) {
  // The list holds exactly four names as narrow strings; the first two are compared after
  // conversion from code page 936.
  const std::vector<std::string>& names = StandardOldShortcutNames();
  ASSERT_EQ(names.size(), 4u);
  auto from936 = [](const std::string& s) {
    wchar_t w[64] = {};
    MultiByteToWideChar(936, 0, s.c_str(), -1, w, 64);
    return std::wstring(w);
  };
  // The 936 names can only be checked where that code page is installed; the ASCII names are
  // checked everywhere.
  if (IsValidCodePage(936)) {
    EXPECT_EQ(from936(names[0]), L"\x6CFD\x5C14\x6A21\x62DF\x5668.lnk");
    EXPECT_EQ(from936(names[1]), L"\x6CFD\x5C14\x591A\x5F00\x5668.lnk");
  }
  EXPECT_EQ(names[2], "Zel.lnk");
  EXPECT_EQ(names[3], "Polydeck.lnk");
}

}  // namespace
