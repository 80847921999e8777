// The rule for a folder the user gives (typed in the custom panel or passed
// with "-installpath:"), alone over a table and against this machine's folders.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <string>

#include "system/install_folder_text.h"

namespace {

TEST(InstallFolderText, Rule) {
  SystemFolderSet system;
  system.withContents = {L"C:\\Windows"};
  // withContents covers a folder and everything below it, while exact covers only the folder
  // itself. So a folder inside C:\\Program Files (x86) is accepted, and C:\\WindowsApps is
  // accepted because it is not below C:\\Windows.
  system.exact = {L"C:\\Program Files (x86)", L"C:\\ProgramData", L"C:\\Users\\"};
  const std::wstring long_name(kMaxInstallFolderLength - 3, L'a');
  struct Case {
    std::wstring text;
    InstallFolderVerdict verdict;
    std::wstring folder;
  } cases[] = {
      {L"D:\\Games\\Plovex", kInstallFolderAccepted, L"D:\\Games\\Plovex"},
      {L"d:\\a b\\c.d", kInstallFolderAccepted, L"d:\\a b\\c.d"},
      {L"E:\\Apps\\", kInstallFolderAccepted, L"E:\\Apps"},  // one trailing backslash dropped
      {L"D:\\", kInstallFolderAccepted, L"D:\\Plovex"},       // a root becomes a folder under it
      {L"C:\\Program Files (x86)\\Plovex", kInstallFolderAccepted, L"C:\\Program Files (x86)\\Plovex"},
      {L"C:\\WindowsApps\\Plovex", kInstallFolderAccepted, L"C:\\WindowsApps\\Plovex"},
      {L"C:\\" + long_name, kInstallFolderAccepted, L"C:\\" + long_name},
      {L"C:\\" + long_name + L"b", kInstallFolderTooLong, L""},
      {L"", kInstallFolderEmpty, L""},
      {L"D:", kInstallFolderNotLocal, L""},
      {L"D:Games", kInstallFolderNotLocal, L""},
      {L"Games\\Plovex", kInstallFolderNotLocal, L""},
      {L"\\Games\\Plovex", kInstallFolderNotLocal, L""},
      {L"\\\\server\\share\\Plovex", kInstallFolderNotLocal, L""},
      {L"\\\\?\\C:\\Plovex", kInstallFolderNotLocal, L""},
      {L"\\\\.\\C:\\Plovex", kInstallFolderNotLocal, L""},
      {L"1:\\Plovex", kInstallFolderNotLocal, L""},
      {L"C:\\Games\\\" -x \"", kInstallFolderMalformed, L""},
      {L"C:\\Games\\Plovex\"", kInstallFolderMalformed, L""},
      {L"C:\\a*b", kInstallFolderMalformed, L""},
      {L"C:\\a/b", kInstallFolderMalformed, L""},
      {L"C:\\a:b", kInstallFolderMalformed, L""},
      {L"C:\\a\tb", kInstallFolderMalformed, L""},
      {L"C:\\a\\\\b", kInstallFolderMalformed, L""},
      {L"C:\\a\\..\\Windows", kInstallFolderMalformed, L""},
      {L"C:\\a\\.\\b", kInstallFolderMalformed, L""},
      {L"C:\\a.\\b", kInstallFolderMalformed, L""},
      {L"C:\\a \\b", kInstallFolderMalformed, L""},
      {L"C:\\a\\.b", kInstallFolderMalformed, L""},
      {L"C:\\Games\\\\", kInstallFolderMalformed, L""},
      {L"C:\\Windows", kInstallFolderSystem, L""},
      {L"c:\\windows\\System32\\Plovex", kInstallFolderSystem, L""},
      {L"C:\\Windows\\", kInstallFolderSystem, L""},
      {L"C:\\Program Files (x86)", kInstallFolderSystem, L""},
      {L"C:\\programdata", kInstallFolderSystem, L""},
      {L"C:\\Users", kInstallFolderSystem, L""},
      {L"D:\\Program Files", kInstallFolderSystem, L""},  // any drive's top Program Files folder
      {L"E:\\PROGRAM FILES (X86)\\", kInstallFolderSystem, L""},
  };
  // Matching ignores case. A single trailing backslash is dropped, but a second one leaves an
  // empty component. A drive root gets the product name as a folder beneath it. A top-level
  // Program Files folder counts as system on any drive, although the set names only C:.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // The sentinel shows that the out-parameter is written only when the text is accepted.
    std::wstring folder = L"untouched";
    EXPECT_EQ(ResolveInstallFolderText(c.text, L"Plovex", system, &folder), c.verdict);
    EXPECT_EQ(folder, c.verdict == kInstallFolderAccepted ? c.folder : L"untouched");
  }
}

// The buffer starts zeroed, so a failed lookup returns an empty string.
std::wstring Known(int csidl) {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

TEST(InstallFolderText, ThisMachinesSystemFolders) {
  wchar_t windows[MAX_PATH] = {};
  GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring program_files = Known(CSIDL_PROGRAM_FILES);
  const std::wstring profile = Known(CSIDL_PROFILE);
  struct Case {
    std::wstring text;
    InstallFolderVerdict verdict;
  } cases[] = {
      {std::wstring(windows) + L"\\Plovex", kInstallFolderSystem},
      {Known(CSIDL_SYSTEM), kInstallFolderSystem},
      {program_files, kInstallFolderSystem},
      {Known(CSIDL_COMMON_APPDATA), kInstallFolderSystem},
      {profile, kInstallFolderSystem},
      {profile.substr(0, profile.rfind(L'\\')), kInstallFolderSystem},
      {program_files + L"\\Plovex", kInstallFolderAccepted},
      {L"C:\\Games\\%TEMP%", kInstallFolderUnusable},
  };
  // These cases use the folders this machine reports rather than a fixed set, with a null
  // out-parameter. The profile folder's parent is rejected as well, and text holding a %TEMP% name
  // gives kInstallFolderUnusable.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(ResolveUserInstallFolder(c.text, L"Plovex", nullptr), c.verdict);
  }
}

// A folder that holds something already is somebody's: the product goes
// into a folder of its own name inside it, or, when that one is taken too,
// nowhere.
TEST(InstallFolderText, AnotherOnesFolderGetsTheProductFolder) {
  struct Case {
    const char* what;
    FolderContent folder;
    FolderContent inside;
    InstallFolderVerdict verdict;
    const wchar_t* result;
  } cases[] = {
      {"missing", FolderContent::kMissing, FolderContent::kMissing, kInstallFolderAccepted, L"D:\\Apps"},
      {"empty", FolderContent::kEmpty, FolderContent::kMissing, kInstallFolderAccepted, L"D:\\Apps"},
      {"a file in its place", FolderContent::kNotAFolder, FolderContent::kMissing, kInstallFolderAccepted,
       L"D:\\Apps"},
      {"holds something", FolderContent::kNonEmpty, FolderContent::kMissing, kInstallFolderAccepted,
       L"D:\\Apps\\Plovex"},
      {"holds an empty product folder", FolderContent::kNonEmpty, FolderContent::kEmpty, kInstallFolderAccepted,
       L"D:\\Apps\\Plovex"},
      {"both hold something", FolderContent::kNonEmpty, FolderContent::kNonEmpty, kInstallFolderTaken, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring result;
    // The callback answers with c.folder for the chosen folder and with c.inside for any other
    // path, which here is the product folder inside it.
    auto content = [&](const std::wstring& path) { return path == L"D:\\Apps" ? c.folder : c.inside; };
    EXPECT_EQ(AvoidForeignFolder(L"D:\\Apps", L"Plovex", content, &result), c.verdict);
    if (c.verdict == kInstallFolderAccepted) EXPECT_EQ(result, c.result);
  }
  // On this machine: an existing folder of another product.
  wchar_t tmp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, tmp);
  // The process id in the name keeps concurrent runs from sharing the folder.
  const std::wstring other = std::wstring(tmp) + L"plovex_other_" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
  EXPECT_EQ(FolderContentOf(other), FolderContent::kEmpty);
  HANDLE f = CreateFileW((other + L"\\other.exe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  EXPECT_EQ(FolderContentOf(other), FolderContent::kNonEmpty);
  std::wstring folder;
  // For a real folder that holds a file, ResolveUserInstallFolder follows the same rule and picks
  // a product folder inside it.
  EXPECT_EQ(ResolveUserInstallFolder(other, L"Plovex", &folder), kInstallFolderAccepted);
  EXPECT_EQ(folder, other + L"\\Plovex");
  // The file is removed first so that RemoveDirectoryW can succeed, after which the folder reads
  // as missing.
  DeleteFileW((other + L"\\other.exe").c_str());
  RemoveDirectoryW(other.c_str());
  EXPECT_EQ(FolderContentOf(other), FolderContent::kMissing);
}

}  // namespace
