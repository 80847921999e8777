// In-process extraction of real 7z archives made by 7zz at build time
// (tools/archives/make_test_archives.py): every method and filter chain,
// every result code with its diagnostic, the skip rule for files in use,
// the error file, progress and the refusal of names that leave the folder.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "system/archive/archive_extract.h"
#include "system/archive/entry_path.h"
#include "system/archive/lzma2_parallel_decoder.h"
#include "tests/system/archive/archive_test_util.h"

using namespace archive_test;

namespace {

// What one extraction run yields: the result code, the last progress value the extractor stored,
// and everything it printed to standard output while it ran.
struct Outcome {
  int code;
  unsigned progress;
  std::string out;
};

// Progress starts at 0 for every run. Standard output is captured only until the call returns, so
// `out` holds this run's diagnostics and nothing else.
Outcome Extract(const std::wstring& archive, const std::wstring& folder) {
  std::atomic<unsigned> progress{0};
  StdoutCapture capture;
  int code = ExtractArchive(archive, folder, &progress);
  return {code, progress.load(), capture.Stop()};
}

// ---------------------------------------------------------------------------
// Every method and filter chain gives the tree back byte for byte.

class MethodTest : public testing::TestWithParam<const wchar_t*> {};

// Each parameter names a fixture archive "<name>.7z", and every one of them must unpack to the
// same reference tree, Fixture("tree").
TEST_P(MethodTest, ExtractsTheTreeByteForByte) {
  ScratchDir dir(L"method");
  // An older, longer file in the way is replaced, not merged.
  WriteFileBytes(dir / L"readme.txt", std::string(300000, 'J'));

  Outcome r = Extract(Fixture(std::wstring(GetParam()) + L".7z"), dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  // A successful extraction prints nothing at all, and its progress must end at exactly 100.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.progress, 100u);

  auto expected = ListTree(Fixture(L"tree"));
  auto actual = ListTree(dir.path());
  // Sizes are compared first, so an extra or missing entry fails before the per-entry loop. Each
  // entry is then found by its relative name and compared by content; the message gives only
  // sizes, because the contents can be large.
  ASSERT_EQ(expected.size(), actual.size());
  for (const auto& e : expected) {
    auto it = actual.find(e.first);
    ASSERT_NE(it, actual.end()) << Narrow(e.first);
    EXPECT_TRUE(it->second == e.second) << Narrow(e.first) << ": " << it->second.size() << " bytes, expected "
                                        << e.second.size();
  }
  // Attributes go to files, not to folders.
  EXPECT_TRUE(GetFileAttributesW((dir / L"ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(GetFileAttributesW((dir / L"readme.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(GetFileAttributesW((dir / L"rodir").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// Each string here is both the test's suffix and the base name of a fixture, so adding a method
// here needs a matching "<name>.7z" next to the others.
INSTANTIATE_TEST_SUITE_P(AllMethods, MethodTest,
                         testing::Values(L"copy", L"lzma", L"lzma2", L"lzma2_default", L"ppmd", L"bcj_lzma2", L"bcj2",
                                         L"delta_lzma", L"arm64_delta_lzma2", L"arm_lzma2", L"armt_lzma2",
                                         L"ppc_lzma2", L"sparc_lzma2", L"ia64_lzma2", L"riscv_lzma2", L"lzma2_blocks",
                                         L"bcj_lzma2_blocks", L"nonsolid", L"two_per_block"));

TEST(ExtractArchive, EmptyFilesAndFoldersOnlyEndAtFullProgress) {
  ScratchDir dir(L"empty");
  // The archive holds no content bytes, yet progress must still end at 100. ListTree reports
  // folders as "<dir>" and empty files as an empty string.
  Outcome r = Extract(Fixture(L"empty_only.7z"), dir.path());
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.progress, 100u);
  auto tree = ListTree(dir.path());
  EXPECT_EQ(tree[L"emptydir"], "<dir>");
  EXPECT_EQ(tree[L"e1.txt"], "");
  EXPECT_EQ(tree[L"dir2\\e2.txt"], "");
}

// ---------------------------------------------------------------------------
// Result codes and their diagnostics.

TEST(ExtractArchive, ResultCodesAndDiagnostics) {
  ScratchDir dir(L"codes");
  std::wstring out = dir / L"out";
  // Only `out` exists as an output folder. "nofolder" is never created, and the check after the
  // loop shows that the extractor does not create it either.
  CreateDirectoryW(out.c_str(), nullptr);
  WriteFileBytes(dir / L"plain.txt", "this is not an archive, just some text that is long enough");
  std::string whole = ReadFileBytes(Fixture(L"lzma2.7z"));
  // The first half of a valid archive serves as the truncated input.
  WriteFileBytes(dir / L"truncated.7z", whole.substr(0, whole.size() / 2));

  struct Case {
    const char* what;
    std::wstring archive;
    std::wstring folder;
    int code;
    std::string out;
  } cases[] = {
      {"missing folder, missing archive", dir / L"none.7z", dir / L"nofolder", 21, "Install path not existed\n"},
      {"folder is a file", Fixture(L"lzma2.7z"), dir / L"plain.txt", 21, "Install path not existed\n"},
      {"missing archive", dir / L"none.7z", out, 22, "Source path not existed\n"},
      {"not an archive", dir / L"plain.txt", out, 17, "\nERROR #17\nnum 0\n"},
      {"truncated archive", dir / L"truncated.7z", out, 6, "\nERROR #6\nnum 0\n"},
      {"encrypted data", Fixture(L"encrypted.7z"), out, 4, "\nERROR: decoder doesn't support this archive\nnum 0\n"},
      {"path too long", Fixture(L"long_path.7z"), out, 11, "\nERROR: output path too long\nnum 0\n"},
      {"decoder memory", Fixture(L"ppmd_huge_memory.7z"), out, 2, "\nERROR: can not allocate memory\nnum 0\n"},
  };
  // Each case runs with its own capture, so a diagnostic from one case cannot show up in the next
  // case's comparison.
  for (const auto& c : cases) {
    Outcome r = Extract(c.archive, c.folder);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
  }
  EXPECT_FALSE(Exists(dir / L"nofolder"));
}

TEST(ExtractArchive, ArchiveThatCannotBeOpenedIsCodeOne) {
  ScratchDir dir(L"noopen");
  std::wstring archive = dir / L"busy.7z";
  WriteFileBytes(archive, ReadFileBytes(Fixture(L"lzma2.7z")));
  // Share mode 0 locks the archive against every other open, so the extractor's own open fails.
  // The lock is released only after extraction returns.
  HANDLE lock = CreateFileW(archive.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  Outcome r = Extract(archive, dir.path());
  CloseHandle(lock);
  EXPECT_EQ(r.code, 1);
  // This failure comes before any decoding, and unlike the decode errors its message has no "num"
  // line.
  EXPECT_EQ(r.out, "\nERROR: can not open input file\n");
}

TEST(ExtractArchive, DamagedStoredBlockIsCrcErrorAndEarlierEntriesStay) {
  ScratchDir dir(L"damaged");
  Outcome r = Extract(Fixture(L"damaged_copy.7z"), dir.path());
  EXPECT_EQ(r.code, 3);
  // 1000 bytes of the first file and the 6013 of the damaged one were counted.
  EXPECT_EQ(r.out, "\nERROR: CRC error\nnum 7013\n");
  // The first file is complete at 1000 bytes. The 6013 bytes of the damaged entry appear in the
  // reported count, yet they are not kept on disk.
  EXPECT_EQ(ReadFileBytes(dir / L"1_first.txt").size(), 1000u);
  EXPECT_FALSE(Exists(dir / L"2_damaged.bin")) << "bytes that failed their check are not left behind";
  EXPECT_FALSE(Exists(dir / L"3_after.txt")) << "later entries are not touched";
}

TEST(ExtractArchive, DamagedCompressedBlockFails) {
  ScratchDir dir(L"damaged2");
  Outcome r = Extract(Fixture(L"damaged_lzma2.7z"), dir.path());
  // Either code is accepted here; what is fixed is that extraction fails and prints a byte-count
  // line.
  EXPECT_TRUE(r.code == 1 || r.code == 3) << r.code << r.out;
  EXPECT_NE(r.out.find("num "), std::string::npos);
}

TEST(ExtractArchive, DamageInAnyBlockOfAMultiBlockStreamFailsInOrder) {
  // Block 1 is decoded ahead by the helper thread, block 2 by the extracting
  // thread; both errors surface where the damaged entry is written.
  struct Case {
    const wchar_t* archive;
    bool first_file_intact;
  } cases[] = {{L"damaged_block1.7z", false}, {L"damaged_block2.7z", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.archive));
    ScratchDir dir(L"damagedmt");
    Outcome r = Extract(Fixture(c.archive), dir.path());
    EXPECT_TRUE(r.code == 1 || r.code == 3) << r.code << r.out;
    EXPECT_NE(r.out.find("num "), std::string::npos);
    // The first entry of the block (1.5 MiB) spans blocks 0 and 1.
    EXPECT_EQ(ReadFileBytes(dir / L"bin\\app.exe") == ReadFileBytes(Fixture(L"tree\\bin\\app.exe")),
              c.first_file_intact);
  }
}

TEST(ExtractArchive, MultiBlockStreamsSpillOnlyIntoTheGivenFolderAndNeedNone) {
  // TMP and TEMP are saved here and restored at the end. The loop uses only EXPECT, so the restore
  // is always reached.
  wchar_t saved_tmp[MAX_PATH] = {}, saved_temp[MAX_PATH] = {};
  GetEnvironmentVariableW(L"TMP", saved_tmp, MAX_PATH);
  GetEnvironmentVariableW(L"TEMP", saved_temp, MAX_PATH);
  ScratchDir tmp(L"usertemp");
  ScratchDir spill(L"spill");
  ScratchDir out(L"blocks");
  // The user's temporary folder is never used: any program of the user can
  // write there.
  SetEnvironmentVariableW(L"TMP", tmp.path().c_str());
  SetEnvironmentVariableW(L"TEMP", tmp.path().c_str());
  const std::string expected = ReadFileBytes(Fixture(L"tree\\bin\\data.bin"));
  // Blocks decoded ahead wait in the spill folder and are gone after; with
  // no spill folder, or one that does not exist, every block is decoded in
  // order.
  int run = 0;
  // There are three runs: an existing spill folder, an empty string and a path that does not
  // exist. All three must yield the same data.bin.
  for (const std::wstring& folder : {spill.path(), std::wstring(), spill / L"missing"}) {
    SCOPED_TRACE(Narrow(folder));
    // Each run writes into its own folder (run1 to run3), so a file left over from an earlier run
    // cannot satisfy the check.
    std::wstring dir = out / (L"run" + std::to_wstring(++run));
    CreateDirectoryW(dir.c_str(), nullptr);
    StdoutCapture capture;
    // No progress counter is passed; the fourth argument is the spill folder.
    int code = ExtractArchive(Fixture(L"lzma2_blocks.7z"), dir, nullptr, folder);
    std::string text = capture.Stop();
    EXPECT_EQ(code, 0) << text;
    EXPECT_TRUE(ReadFileBytes(dir + L"\\bin\\data.bin") == expected);
    // After every run both folders must be empty: the spilled blocks are gone, and nothing was
    // written to the redirected TMP or TEMP folder.
    EXPECT_TRUE(ListTree(spill.path()).empty());
    EXPECT_TRUE(ListTree(tmp.path()).empty());
  }
  SetEnvironmentVariableW(L"TMP", saved_tmp);
  SetEnvironmentVariableW(L"TEMP", saved_temp);
}

// A spill file lives in the given folder, cannot be opened by anyone else
// (not for writing, not for reading, not to delete it) and goes with its
// handle.
TEST(ExtractArchive, SpillFilesAreSharedWithNobodyAndGoWithTheirHandle) {
  ScratchDir spill(L"spillfile");
  // An empty or missing folder gives no spill file at all.
  EXPECT_EQ(CreateSpillFile(L""), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateSpillFile(spill / L"missing"), INVALID_HANDLE_VALUE);
  HANDLE file = CreateSpillFile(spill.path());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  auto names = ListTree(spill.path());
  // The new file must be the folder's only entry, which is how its generated name is found.
  ASSERT_EQ(names.size(), 1u);
  const std::wstring path = spill / names.begin()->first;
  struct Case {
    const char* name;
    DWORD access;
  } cases[] = {{"write", GENERIC_WRITE}, {"read", GENERIC_READ}, {"delete", DELETE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second open grants every share mode, so a failure can only come from the spill file's
    // own sharing. ERROR_SHARING_VIOLATION confirms that this was the cause.
    HANDLE other = CreateFileW(path.c_str(), c.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  const char data[] = "decoded bytes";
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, data, sizeof data, &done, nullptr));
  // Closing the only handle must remove the file, leaving the folder empty.
  CloseHandle(file);
  EXPECT_TRUE(ListTree(spill.path()).empty());
}

// Extraction from a handle the caller holds: the bytes come from that open
// file whatever happens to the name, and the handle stays the caller's.
TEST(ExtractArchive, FromAHeldHandleReadsThatFileAndLeavesTheHandleOpen) {
  ScratchDir dir(L"held");
  const std::wstring copy = dir / L"package";
  ASSERT_TRUE(CopyFileW(Fixture(L"lzma2.7z").c_str(), copy.c_str(), FALSE));
  // The file is opened with FILE_SHARE_READ only, so nobody can write to or delete the copy while
  // it is held.
  HANDLE held = CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Read to its end by someone before: extraction starts at the first byte.
  char sink[4096];
  DWORD got = 0;
  // Reading to end of file moves the file pointer to the end, so extraction cannot count on the
  // current position.
  while (ReadFile(held, sink, sizeof sink, &got, nullptr) && got) {
  }
  const std::wstring out = dir / L"out";
  // Both rounds use the same handle. The second must start again at the first byte even though the
  // first round has moved the pointer.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RemoveTree(out);
    CreateDirectoryW(out.c_str(), nullptr);
    std::atomic<unsigned> progress{0};
    StdoutCapture capture;
    // The last argument is the spill folder, here the scratch folder itself.
    int code = ExtractArchiveFromHandle(held, out, &progress, dir.path());
    std::string text = capture.Stop();
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(progress.load(), 100u);
    EXPECT_TRUE(ListTree(out) == ListTree(Fixture(L"tree")));
  }
  int code = -1;
  RemoveTree(out);
  CreateDirectoryW(out.c_str(), nullptr);
  // ExtractHeldPackage reports success as a bool and hands the extraction code back through
  // `code`.
  EXPECT_TRUE(ExtractHeldPackage(held, out, dir.path(), &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ListTree(out) == ListTree(Fixture(L"tree")));
  CloseHandle(held);

  // The failure calls print too. Their output is captured to keep it off the console, but its text
  // is not checked.
  StdoutCapture capture;
  // An invalid handle gives kExtractCannotOpenArchive even though `out` exists.
  EXPECT_EQ(ExtractArchiveFromHandle(INVALID_HANDLE_VALUE, out, nullptr, L""), kExtractCannotOpenArchive);
  EXPECT_EQ(ExtractArchiveFromHandle(held, dir / L"nowhere", nullptr, L""), kExtractNoOutputFolder);
  capture.Stop();
}

TEST(ExtractArchive, FileNeedsItsFolderToExistOrToBeMadeEarlier) {
  ScratchDir dir(L"nodir");
  // no_dir_entry.7z stores "missing\file.txt" without an entry for "missing". The first run fails
  // with 11 because the folder is not created implicitly; once the test makes it, the second run
  // succeeds.
  Outcome r = Extract(Fixture(L"no_dir_entry.7z"), dir.path());
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(r.out, "\nERROR: can not open output file\nnum 0\n");

  CreateDirectoryW((dir / L"missing").c_str(), nullptr);
  r = Extract(Fixture(L"no_dir_entry.7z"), dir.path());
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / L"missing\\file.txt"), "where is my folder\n");
}

// ---------------------------------------------------------------------------
// Files in use: the product's own helpers are skipped, others fail.

class ErrorFileTest : public testing::Test {
 protected:
  // The error file's folder is created if needed and any old record is deleted, so each test
  // starts without one. `existed_` remembers whether the folder was there beforehand.
  void SetUp() override {
    path_ = Widen(ExtractErrorFilePath());
    // The folder is everything before the last backslash of the error file's path.
    folder_ = path_.substr(0, path_.rfind(L'\\'));
    existed_ = Exists(folder_);
    SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr);
    DeleteFileW(path_.c_str());
  }
  void TearDown() override {
    DeleteFileW(path_.c_str());
    // The folder is removed only if this fixture created it, and RemoveDirectoryW succeeds only
    // when the folder is empty.
    if (!existed_) RemoveDirectoryW(folder_.c_str());
  }
  std::wstring path_;
  std::wstring folder_;
  bool existed_ = false;
};

TEST_F(ErrorFileTest, LockedFilesAreSkippedOnlyWhenTheProductKeepsThem) {
  const std::string kOld = "old contents";
  struct Case {
    const wchar_t* locked;
    // There are two exact names the product keeps: locking either one still gives 0, and z.txt is
    // written. Any other name, including a different letter case, stops extraction with 11 before
    // z.txt.
    int code;
    bool rest_written;
  } cases[] = {
      {L"bin\\zel_adb.exe", 0, true},
      {L"bin\\AdbWinApi.dll", 0, true},
      {L"bin\\adbhelper.dll", 11, false},  // the rule is case-sensitive
      {L"bin\\other.dll", 11, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.locked));
    ScratchDir dir(L"locked");
    CreateDirectoryW((dir / L"bin").c_str(), nullptr);
    WriteFileBytes(dir / c.locked, kOld);
    // Share mode 0 keeps the extractor from opening the file for writing, just as a program
    // holding it open would.
    HANDLE lock = CreateFileW((dir / c.locked).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    // Clearing the record before each case means the contents checked below come from this case
    // only.
    DeleteFileW(path_.c_str());

    Outcome r = Extract(Fixture(L"locked.7z"), dir.path());
    CloseHandle(lock);
    EXPECT_EQ(r.code, c.code) << r.out;
    // Whether the file was skipped or caused a failure, the locked file keeps its old contents.
    EXPECT_EQ(ReadFileBytes(dir / c.locked), kOld);
    EXPECT_EQ(Exists(dir / L"z.txt"), c.rest_written);
    if (c.code == 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_LT(r.progress, 100u) << "a skipped file's size is never counted";
      EXPECT_GT(r.progress, 0u);
      EXPECT_FALSE(Exists(path_));
    } else {
      // rfind with position 0 tests that the output starts with this text. The byte count after
      // "num " is left open.
      EXPECT_EQ(r.out.rfind("\nERROR: can not open output file\nnum ", 0), 0u) << r.out;
      // One record: the full output path as built from the stored name.
      std::string stored = Narrow(c.locked);
      // Index 3 is the separator after "bin". For example, "bin\other.dll" becomes
      // "bin/other.dll", because the record holds the stored name joined to the folder with a
      // backslash.
      stored[3] = '/';
      // The record must be exactly this text, with no trailing newline.
      EXPECT_EQ(ReadFileBytes(path_), "file name is:" + Narrow(dir.path()) + "\\" + stored);
    }
  }
}

TEST_F(ErrorFileTest, NoRecordWhenTheErrorFolderIsMissing) {
  // With the error folder removed, a failing extraction must neither recreate the folder nor write
  // a record.
  RemoveDirectoryW(folder_.c_str());
  ASSERT_FALSE(Exists(folder_));
  ScratchDir dir(L"norecord");
  CreateDirectoryW((dir / L"bin").c_str(), nullptr);
  WriteFileBytes(dir / L"bin\\other.dll", "x");
  HANDLE lock = CreateFileW((dir / L"bin\\other.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  Outcome r = Extract(Fixture(L"locked.7z"), dir.path());
  CloseHandle(lock);
  EXPECT_EQ(r.code, 11);
  EXPECT_FALSE(Exists(folder_));
  EXPECT_FALSE(Exists(path_));
}

// ---------------------------------------------------------------------------
// Names that lead out of the output folder.

std::vector<std::wstring> UnsafeNames() {
  std::vector<std::wstring> names;
  // The file is read in binary mode, so no line-ending translation alters a name. The name on line
  // i belongs with the fixture unsafe_<i>.7z.
  std::ifstream in(Narrow(Fixture(L"unsafe\\names.txt")), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) names.push_back(Widen(line));
  return names;
}

TEST(ExtractArchive, EntriesLeadingOutOfTheFolderAreRefused) {
  auto names = UnsafeNames();
  // An empty list would make the loop below check nothing, so a missing or unreadable names file
  // fails here.
  ASSERT_FALSE(names.empty());
  ScratchDir dir(L"unsafe");
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(Narrow(names[i]));
    std::wstring out = dir / (L"out" + std::to_wstring(i));
    CreateDirectoryW(out.c_str(), nullptr);
    Outcome r = Extract(Fixture(L"unsafe\\unsafe_" + std::to_wstring(i) + L".7z"), out);
    EXPECT_EQ(r.code, kExtractUnsafeArchive);
    EXPECT_NE(r.out.find("\nERROR: unsafe path in archive\n"), std::string::npos) << r.out;
    // Nothing but the good entry, inside the folder.
    auto tree = ListTree(out);
    // Any entry other than a_good.txt fails the test, while an empty tree still passes.
    for (const auto& e : tree) EXPECT_EQ(e.first, L"a_good.txt");
  }
  auto outside = ListTree(dir.path());
  // No name containing "evil" may appear anywhere in the scratch tree, including beside the
  // per-case output folders.
  for (const auto& e : outside) EXPECT_EQ(e.first.find(L"evil"), std::wstring::npos) << Narrow(e.first);
  // The drive root and the temporary folder are checked as well, as targets outside the scratch
  // tree.
  EXPECT_FALSE(Exists(L"C:\\evil.txt"));
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  EXPECT_FALSE(Exists(std::wstring(tmp) + L"evil.txt"));
}

TEST(EntryNames, PlainRelativeNamesAreAccepted) {
  // Names that merely resemble dot names or reserved device names are accepted: "a..b", "COM10",
  // "nul_file", a trailing dot, doubled separators.
  for (const wchar_t* name : {L"a.txt", L"bin/app.exe", L"bin\\sub\\x.dll", L"a..b", L"..hidden", L".config/x",
                              L"COM10", L"console.txt", L"nul_file", L"file.", L"dir//x"})
    EXPECT_TRUE(IsSafeEntryName(name)) << Narrow(name);
  // Refused: an empty name, "." and ".." on their own or as components, device names in any letter
  // case even with an extension or trailing space, and a colon.
  for (const wchar_t* name : {L"", L"..", L".", L"a/./b", L"a/../b", L"lpt9", L"Aux.txt", L"prn .log", L"x:y"})
    EXPECT_FALSE(IsSafeEntryName(name)) << Narrow(name);
}

// ---------------------------------------------------------------------------

TEST(ExtractPackage, RunsInTheOutputFolderAndRestoresTheCurrentFolder) {
  ScratchDir dir(L"package");
  std::wstring out = dir / L"out";
  CreateDirectoryW(out.c_str(), nullptr);
  wchar_t before[MAX_PATH];
  // The current folder is recorded here and compared after both calls.
  GetCurrentDirectoryW(MAX_PATH, before);

  int code = -1;
  StdoutCapture capture;
  // The call returns true only with code 0; the damaged archive makes it return false with code 3.
  EXPECT_TRUE(ExtractPackage(Fixture(L"lzma2.7z"), out, &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(ExtractPackage(Fixture(L"damaged_copy.7z"), out, &code));
  EXPECT_EQ(code, 3);
  capture.Stop();

  wchar_t after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, after);
  // Both the successful call and the failing one must leave the process's current folder as it
  // was.
  EXPECT_STREQ(before, after);
  // readme.txt from the first call is still intact after the failing second call into the same
  // folder.
  EXPECT_EQ(ReadFileBytes(out + L"\\readme.txt"), ReadFileBytes(Fixture(L"tree\\readme.txt")));
}

}  // namespace
