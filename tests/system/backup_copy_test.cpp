#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "system/backup_copy.h"
#include "system_test_util.h"

namespace {

using systest::Exists;
using systest::TempFolder;

TEST(BackupCopy, DirectlyInsideRule) {
  const std::wstring f = L"C:\\Data\\Plovex";
  struct Case {
    std::wstring folder, path;
    bool inside;
  } cases[] = {
      {f, L"C:\\Data\\Plovex\\pkg.7z", true},
      {f + L"\\", L"C:\\Data\\Plovex\\pkg.7z", true},
      {f, L"c:\\data\\PLOVEX\\pkg.7z", true},                // case
      {f, L"\\\\?\\C:\\Data\\Plovex\\pkg.7z", true},          // handle form
      {L"\\\\?\\C:\\Data\\Plovex", L"C:\\Data\\Plovex\\pkg.7z", true},
      {f, L"C:\\Data\\Plovex\\sub\\pkg.7z", false},          // not directly
      {f, L"C:\\Data\\Plovex\\..\\Other\\pkg.7z", false},    // climbs out
      {f, L"C:\\Data\\Plovex\\..\\Plovex\\pkg.7z", false},
      {f, L"C:\\Data\\Plovex\\.\\pkg.7z", false},
      {f, L"C:\\Data\\Plovex\\..", false},
      {f, L"C:\\Data\\Plovex\\.", false},
      {f, L"C:\\Data\\Plovex/pkg.7z", false},                // mixed separators
      {f, L"C:/Data/Plovex/pkg.7z", false},
      {f, L"C:\\Data\\Plovex\\\\pkg.7z", false},             // empty segment
      {f, L"C:\\Data\\Plovex\\pkg.7z.", false},              // trailing dot
      {f, L"C:\\Data\\Plovex\\pkg.7z ", false},              // trailing space
      {f, L"C:\\Data\\Plovex.\\pkg.7z", false},
      {f, L"C:\\Data\\Plovex \\pkg.7z", false},
      {f, L"C:\\Data\\PlovexX\\pkg.7z", false},              // a prefix is no folder
      {f, L"C:\\Data\\Plovex", false},                       // the folder itself
      {f, L"C:\\Data\\Plovex\\", false},
      {f, L"D:\\Data\\Plovex\\pkg.7z", false},
      {f, L"Data\\Plovex\\pkg.7z", false},                   // relative
      {f, L"C:\\Data\\Plovex\\pkg.7z:stream", false},
      {L"", L"C:\\pkg.7z", false},
      {L"C:\\", L"C:\\pkg.7z", true},
      {f + L"\\..", L"C:\\Data\\pkg.7z", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsDirectlyInside(c.folder, c.path), c.inside)
        << systest::Narrow(c.folder) << " | " << systest::Narrow(c.path);
}

// What the record may name, and what is deleted: only a plain file of the
// recorded size directly in one of our folders.
TEST(BackupCopy, OnlyOurPlainFileOfTheRecordedSizeGoes) {
  TempFolder ours, other;
  CreateDirectoryW((ours / L"sub").c_str(), nullptr);
  CreateDirectoryW((ours / L"folder.7z").c_str(), nullptr);
  struct Case {
    std::wstring file;    // made with 5 bytes (empty: nothing made)
    std::wstring record;  // the path the record names
    const wchar_t* size;
    bool deleted;
  } cases[] = {
      {ours / L"a.7z", ours / L"a.7z", L"5", true},
      {ours / L"b.7z", ours / L"b.7z", L"6", false},                 // another size
      {ours / L"sub\\c.7z", ours / L"sub\\c.7z", L"5", false},       // not directly inside
      {other / L"d.7z", other / L"d.7z", L"5", false},               // not ours
      {other / L"e.7z", ours / L"..\\" + other.path().substr(other.path().rfind(L'\\') + 1) + L"\\e.7z", L"5",
       false},                                                        // climbs out by ".."
      {L"", ours / L"folder.7z", L"0", false},                       // a folder
      {L"", ours / L"missing.7z", L"5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.record));
    if (!c.file.empty()) {
      ASSERT_TRUE(systest::WriteBytes(c.file, "12345"));
    }
    EXPECT_EQ(RemoveBackupCopy(c.record, c.size, {L"", ours.path()}), c.deleted);
    if (!c.file.empty()) {
      EXPECT_EQ(Exists(c.file), !c.deleted);
    }
  }
  EXPECT_TRUE(systest::IsDir(ours / L"folder.7z"));
}

// A copy that another program holds is left alone: never moved aside or
// scheduled for deletion at restart.
TEST(BackupCopy, HeldCopyIsLeftInPlace) {
  TempFolder ours;
  const std::wstring file = ours / L"held.7z";
  ASSERT_TRUE(systest::WriteBytes(file, "12345"));
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RemoveBackupCopy(file, L"5", {ours.path()}));
  CloseHandle(held);
  EXPECT_TRUE(Exists(file));
  EXPECT_FALSE(Exists(file + L".tmp"));
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                          &key),
            ERROR_SUCCESS);
  std::vector<wchar_t> data(1 << 16, 0);
  DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t) - 4), type = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &size) == ERROR_SUCCESS) {
    std::wstring all(data.data(), size / sizeof(wchar_t));
    EXPECT_EQ(all.find(L"held.7z"), std::wstring::npos) << "no deletion at restart";
  }
  RegCloseKey(key);
}

}  // namespace
