/*
 * Exercises the registry helpers against the live registry: string reads and writes, the 32-bit
 * and 64-bit views under WOW64, an installation's setup and uninstall records, the product id, the
 * backup record, and the check that a recorded folder still holds an installation. ReadInView and
 * DeleteKeyInView open keys with an explicit KEY_WOW64_32KEY or KEY_WOW64_64KEY flag, so a test
 * can see which branch a helper touched, whatever view the helper chose for itself. RecordsTest
 * fills one SetupRecords per test. Its TearDown removes the product and uninstall keys from both
 * views and deletes the high-DPI value, so each test of the fixture starts without records. Tests
 * that only mean something on 64-bit Windows call IsWow64Process and skip otherwise.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "app/app_config.h"
#include "app/global.h"
#include "system/reg_util.h"
#include "system/registry_records.h"
#include "system_test_util.h"

namespace {

// Reads a string value in an explicit registry view.
bool ReadInView(HKEY root, const std::wstring& key, const std::wstring& name, REGSAM view,
                std::wstring* value) {
  HKEY h;
  // The view flag is ORed into the access mask, so the same path string reaches either the 32-bit
  // or the 64-bit branch. If the key cannot be opened in that view, the read fails.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
  wchar_t buf[2048] = {};
  // One wchar_t is held back from the reported size so the zero-filled buffer still ends in a
  // terminator. Data over 4094 bytes, such as a terminated string of 2047 characters or more,
  // makes the query fail, and the read returns false.
  DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
  LONG rc = RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  // Only REG_SZ counts, so an expandable or binary value under the same name reads as absent.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  *value = buf;
  return true;
}

// Removes the key both as the process sees it by default and in the given view. Failures are
// ignored because the key may exist in one branch only, or in neither.
void DeleteKeyInView(HKEY root, const std::wstring& key, REGSAM view) {
  RegDeleteTreeW(root, key.c_str());  // no view flag: covers the plain 32-bit path
  HKEY h;
  // The key is split at its last backslash so the parent can be opened with the view flag and the
  // leaf deleted relative to it. Every caller here passes a key with at least one backslash.
  size_t slash = key.find_last_of(L'\\');
  std::wstring parent = key.substr(0, slash), leaf = key.substr(slash + 1);
  if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | view, &h) == ERROR_SUCCESS) {
    RegDeleteTreeW(h, leaf.c_str());
    RegCloseKey(h);
  }
}

// HKEY_CURRENT_USER parent of the keys WriteThenRead creates; the test deletes this whole tree at
// its end.
const std::wstring kTestKey = L"Software\\PlovexSystemTest";

TEST(RegStrings, WriteThenRead) {
  const std::wstring key = kTestKey + L"\\" + systest::Unique(L"rw");
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"name", L"value one"));
  // The second write must replace the first value. The empty name addresses the key's default
  // value, and an empty string is a real value that reads back as empty, not as absent.
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"name", L"value two")) << "overwrites";
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"", L"default"));
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"empty", L""));
  std::wstring v = L"untouched";
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, key, L"name", &v));
  EXPECT_EQ(v, L"value two");
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, key, L"", &v));
  EXPECT_EQ(v, L"default");
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, key, L"empty", &v));
  EXPECT_EQ(v, L"");

  v = L"untouched";
  // Failed reads, for a missing value and for a missing key, must leave the output as it was.
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, key, L"missing", &v));
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, key + L"\\nokey", L"name", &v));
  EXPECT_EQ(v, L"untouched");

  // 1023 characters fit the reading buffer; longer values cannot be read.
  std::wstring fits(1023, L'f'), too_long(1100, L'l');
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"fits", fits));
  // The 1100-character write still succeeds, so the limit applies to reading only.
  EXPECT_TRUE(RegWriteString(HKEY_CURRENT_USER, key, L"long", too_long));
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, key, L"fits", &v));
  EXPECT_EQ(v, fits);
  v = L"untouched";
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, key, L"long", &v));
  EXPECT_EQ(v, L"untouched");
  // Deleting the parent removes this run's subkey together with any sibling subkeys under it.
  RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey.c_str());
}

TEST(RegStrings, Wow6432NodeNamesThe32BitView) {
  BOOL wow = FALSE;
  // IsWow64Process reports TRUE only for a 32-bit process on 64-bit Windows, the one case with two
  // registry views to tell apart.
  IsWow64Process(GetCurrentProcess(), &wow);
  if (!wow) GTEST_SKIP() << "a 32-bit system has one view";
  const std::wstring leaf = systest::Unique(L"PlovexViewTest");
  // RegWriteString gets the literal Wow6432Node path and the plain path. The view-specific reads
  // below show that these land in the 32-bit and the 64-bit branch respectively.
  EXPECT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\" + leaf, L"v", L"32"));
  EXPECT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, L"v", L"64"));
  std::wstring v;
  ASSERT_TRUE(ReadInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, L"v", KEY_WOW64_32KEY, &v));
  EXPECT_EQ(v, L"32");
  ASSERT_TRUE(ReadInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, L"v", KEY_WOW64_64KEY, &v));
  EXPECT_EQ(v, L"64");
  EXPECT_TRUE(RegReadString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, L"v", &v));
  EXPECT_EQ(v, L"64") << "reads go to the 64-bit view";
  // Both views are cleaned because each write went to a different branch.
  DeleteKeyInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, KEY_WOW64_32KEY);
  DeleteKeyInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\" + leaf, KEY_WOW64_64KEY);
}

// The product records of one installation, removed afterwards.
class RecordsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The install folder is only a string stored in the records; nothing is created on disk.
    records_.productFolder = L"Plovex";
    records_.uninstallerExe = L"Plovex_unload.exe";
    records_.installFolder = L"D:\\Program Files\\" + systest::Unique(L"Plovex");
  }
  void TearDown() override {
    // Both views are cleared whatever is64 was, since a test may have written either branch.
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      DeleteKeyInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Plovex", view);
      DeleteKeyInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex",
                      view);
    }
    HKEY layers;
    // The high-DPI flag is a value named by the player's full path, so only that value is deleted
    // and the shared layers key stays.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kHighDpiLayersKey, 0, KEY_SET_VALUE, &layers) == ERROR_SUCCESS) {
      RegDeleteValueW(layers, PlayerPath().c_str());
      RegCloseKey(layers);
    }
  }
  // Path of the player executable under bin, used both by the high-DPI test and by TearDown to
  // remove its value.
  std::wstring PlayerPath() const { return records_.installFolder + L"\\bin\\Plovex.exe"; }
  SetupRecords records_;
};

TEST_F(RecordsTest, SetupAndUninstallRecordsIn32BitBranchOn64BitWindows) {
  BOOL wow = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow);
  if (!wow) GTEST_SKIP() << "needs 64-bit Windows";
  records_.is64 = true;
  // With is64 true, the key builders put Wow6432Node in front of both the setup-info key and the
  // uninstall key.
  EXPECT_EQ(SetupInfoKey(true), L"SOFTWARE\\Wow6432Node\\Plovex\\SetupInfo");
  EXPECT_EQ(UninstallKey(true, L"Plovex"),
            L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex");
  WriteSetupRecords(records_);
  const std::wstring install = records_.installFolder;
  const std::wstring uninstaller = L"\"" + install + L"\\bin\\Plovex_unload.exe\"";  // quoted: the path may hold spaces
  struct Value {
    const wchar_t* key;
    const wchar_t* name;
    std::wstring expected;
  } values[] = {
      {L"SOFTWARE\\Plovex\\SetupInfo", L"InstallPath", install},
      {L"SOFTWARE\\Plovex\\SetupInfo", L"unInstallPath", install},
      {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", L"UninstallString", uninstaller},
      {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", L"DisplayIcon", uninstaller},
      {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", L"DisplayVersion", L"3.1.4.15"},
      {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", L"DisplayName", L"Plovex"},
      {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex", L"Publisher",
       L"Ketrani Technology Co. Ltd."},
  };
  // Each value must be visible at the plain path in the 32-bit view and absent from the 64-bit
  // view. This shows the Wow6432Node paths were written into the 32-bit branch, not as a literal
  // subkey of the 64-bit one.
  for (const Value& v : values) {
    SCOPED_TRACE(systest::Narrow(v.name));
    std::wstring got;
    // A 32-bit program sees them at the plain path...
    ASSERT_TRUE(ReadInView(HKEY_LOCAL_MACHINE, v.key, v.name, KEY_WOW64_32KEY, &got));
    EXPECT_EQ(got, v.expected);
    // ...and they are not in the 64-bit branch.
    EXPECT_FALSE(ReadInView(HKEY_LOCAL_MACHINE, v.key, v.name, KEY_WOW64_64KEY, &got));
  }

  std::wstring previous, version;
  bool is64 = false;
  // On this WOW64 machine, the previous-install lookup must find the record just written and
  // report is64 true.
  ASSERT_TRUE(ReadPreviousInstallPath(&previous, &is64));
  EXPECT_TRUE(is64);
  EXPECT_EQ(previous, install);
  EXPECT_TRUE(ReadInstalledVersion(true, L"Plovex", &version));
  EXPECT_EQ(version, L"3.1.4.15") << "the downloader's own version";
}

TEST_F(RecordsTest, PlainBranchWithout64BitFlag) {
  records_.is64 = false;
  EXPECT_EQ(SetupInfoKey(false), L"SOFTWARE\\Plovex\\SetupInfo");
  // Without the flag the records go to the plain keys, where the 64-bit view finds them.
  WriteSetupRecords(records_);
  std::wstring got;
  ASSERT_TRUE(ReadInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Plovex\\SetupInfo", L"InstallPath", KEY_WOW64_64KEY, &got));
  EXPECT_EQ(got, records_.installFolder);
  ASSERT_TRUE(ReadInView(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Plovex",
                         L"DisplayName", KEY_WOW64_64KEY, &got));
  EXPECT_EQ(got, L"Plovex");
  std::wstring version = L"none";
  EXPECT_TRUE(ReadInstalledVersion(false, L"Plovex", &version));
  EXPECT_EQ(version, L"3.1.4.15");
}

// Fixed answers for ReadPreviousInstallPathWith. FailingProbe leaves the WOW64 answer
// undetermined; Wow64Probe and NativeProbe give a determined yes and a determined no.
bool FailingProbe(bool* determined) {
  *determined = false;
  return false;
}
bool Wow64Probe(bool* determined) {
  *determined = true;
  return true;
}
bool NativeProbe(bool* determined) {
  *determined = true;
  return false;
}

TEST_F(RecordsTest, PreviousInstallPathNeedsTheWow64Answer) {
  std::wstring path = L"untouched";
  bool is64 = true;
  // An undetermined answer makes the read fail, and the path keeps its earlier content.
  EXPECT_FALSE(ReadPreviousInstallPathWith(FailingProbe, &path, &is64));
  EXPECT_EQ(path, L"untouched");

  // No earlier installation: true with nothing read.
  path.clear();
  // A determined native answer with no record present still succeeds. The path was cleared first,
  // so the expected result is empty.
  EXPECT_TRUE(ReadPreviousInstallPathWith(NativeProbe, &path, &is64));
  EXPECT_FALSE(is64);
  EXPECT_EQ(path, L"");

  BOOL wow = FALSE;
  IsWow64Process(GetCurrentProcess(), &wow);
  if (wow) {
    // The record is written under Wow6432Node only on WOW64, where that branch exists. is64 then
    // follows the probe's answer, as the message says.
    EXPECT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Plovex\\SetupInfo", L"InstallPath",
                               L"E:\\Games\\Plovex"));
    EXPECT_TRUE(ReadPreviousInstallPathWith(Wow64Probe, &path, &is64));
    EXPECT_TRUE(is64) << "the probe's answer";
    EXPECT_EQ(path, L"E:\\Games\\Plovex");
  }
}

TEST_F(RecordsTest, HighDpiFlagUnderThePlayersPath) {
  // The flag is stored in the user's compatibility layers key, as a value whose name is the player
  // path and whose data is the string checked below.
  WriteHighDpiFlag(PlayerPath());
  std::wstring got;
  ASSERT_TRUE(ReadInView(HKEY_CURRENT_USER, kHighDpiLayersKey, PlayerPath(), KEY_WOW64_64KEY, &got));
  EXPECT_EQ(got, L"~ HIGHDPIAWARE");
}

TEST(ProductId, RoundTripWithoutWow6432Node) {
  std::wstring saved;
  // Any id already present is saved first. Afterwards it is restored, or the key is removed if
  // there was none, so the user's id is left as found.
  bool had = RegReadString(HKEY_CURRENT_USER, kProductIdKey, L"PlovexId", &saved);
  EXPECT_TRUE(WriteProductId(L"0123abcd-1234-4abc-8def-0123456789ab"));
  std::wstring id;
  EXPECT_TRUE(ReadProductId(&id));
  EXPECT_EQ(id, L"0123abcd-1234-4abc-8def-0123456789ab");
  std::wstring direct;
  // Reading the plain HKEY_CURRENT_USER path in the 64-bit view confirms the id sits there with no
  // Wow6432Node segment.
  EXPECT_TRUE(ReadInView(HKEY_CURRENT_USER, L"SOFTWARE\\Plovex\\PlovexId", L"PlovexId", KEY_WOW64_64KEY, &direct));
  EXPECT_EQ(direct, id);
  if (had) {
    WriteProductId(saved);
  } else {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"SOFTWARE\\Plovex\\PlovexId");
  }
}

TEST(BackupRecord, BothValuesOrNothing) {
  // Starts with no record. The initial values p and s show that failed reads leave both outputs
  // alone.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBackupRecordKey);
  std::wstring path = L"p", size = L"s";
  EXPECT_FALSE(ReadBackupRecord(&path, &size));
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kBackupRecordKey, L"backup", L"C:\\backup\\pkg.7z"));
  EXPECT_FALSE(ReadBackupRecord(&path, &size)) << "only \"backup\" counts as absent";
  EXPECT_EQ(path, L"p");
  // Only once backupsize is present as well does the read succeed, returning both strings.
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, kBackupRecordKey, L"backupsize", L"123456789"));
  EXPECT_TRUE(ReadBackupRecord(&path, &size));
  EXPECT_EQ(path, L"C:\\backup\\pkg.7z");
  EXPECT_EQ(size, L"123456789");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBackupRecordKey);
}

// HKEY_CLASSES_ROOT merges the user's own classes over the machine's: a
// record any program of the user can plant there is not read.
TEST(BackupRecord, TheUsersClassesAreNotRead) {
  const wchar_t kUserClasses[] = L"Software\\Classes\\RegNodMore.01lx";
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBackupRecordKey);
  // Both values are planted under the user's classes at the name HKEY_CLASSES_ROOT shows, after
  // the machine record was deleted.
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kUserClasses, L"backup", L"C:\\windows\\win.ini"));
  ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, kUserClasses, L"backupsize", L"92"));
  std::wstring seen;
  // If the merged view does not show the planted value, the test's premise does not hold; it
  // cleans up and skips.
  if (!RegReadString(HKEY_CLASSES_ROOT, L"RegNodMore.01lx", L"backup", &seen)) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kUserClasses);
    GTEST_SKIP() << "needs Windows: HKEY_CLASSES_ROOT shows the user's classes, the backup record ignores them";
  }
  std::wstring path, size;
  // The machine record is absent, so finding nothing shows that ReadBackupRecord does not read
  // through the merged view.
  EXPECT_FALSE(ReadBackupRecord(&path, &size));
  RegDeleteTreeW(HKEY_CURRENT_USER, kUserClasses);
}

}  // namespace

namespace {

// A record counts only while its folder holds an installation of ours.
TEST(EarlierInstallation, ARecordedFolderMustHoldTheProduct) {
  systest::TempFolder tmp(L"earlier");
  const std::wstring folder = tmp / L"Plovex";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\bin").c_str(), nullptr));
  // A folder holding only an empty bin subfolder is not an installation.
  EXPECT_FALSE(HoldsEarlierInstallation(folder, L"Plovex.exe", L"Plovex_unload.exe")) << "another's folder now";
  struct Case {
    const wchar_t* file;
  } cases[] = {{L"bin\\Plovex.exe"}, {L"bin\\Plovex_unload.exe"}, {L"~staging.commit"}};
  // Any one marker alone is enough: the player or the uninstaller in bin, or the staging file at
  // the folder's root. Each is deleted before the next case so the cases cannot mask each other.
  for (const Case& c : cases) {
    SCOPED_TRACE(systest::Narrow(c.file));
    ASSERT_TRUE(systest::WriteBytes(folder + L"\\" + c.file, "x"));
    EXPECT_TRUE(HoldsEarlierInstallation(folder, L"Plovex.exe", L"Plovex_unload.exe"));
    ASSERT_TRUE(DeleteFileW((folder + L"\\" + c.file).c_str()));
  }
  // A directory carrying the player executable's name is not accepted as the player.
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\bin\\Plovex.exe").c_str(), nullptr));
  EXPECT_FALSE(HoldsEarlierInstallation(folder, L"Plovex.exe", L"")) << "a folder of the player's name is not it";
}

}  // namespace
