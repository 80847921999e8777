// The download journal on real files: what it says is in the package file,
// and every doubtful case (no journal, a torn or foreign one, one of another
// package, a package file that is not the one it was written for) that must
// start the download clean; the package's one name, and what earlier runs
// left in its folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <string>

#include "installer/cache/download_journal.h"
#include "installer/cache/package_folder.h"
#include "installer/cache/package_store.h"
#include "tests/support/test_files.h"

namespace {

// The size of the sample package file in SetUp and of Package(); every range in these tests stays
// within it.
const uint64_t kSize = 300000;

// The description every journal here is written against. Its MD5 mixes cases, and PackageFileName
// lowercases it (see ComesFromTheMd5Only), so the file name made in SetUp is this package's own
// name.
PackageDescription Package() {
  PackageDescription p;
  p.url = "https://cdn.example.test/p.7z";
  p.size = kSize;
  p.md5 = "0123456789ABCDEF0123456789abcdef";
  return p;
}

// Pairs are start and end, with the end one past the last byte: {0, 120000} covers the 120000
// bytes that StoreKeepsAnAgreeingPackageAndItsBytes fills.
base::ByteRanges Ranges(std::initializer_list<std::pair<uint64_t, uint64_t>> list) {
  base::ByteRanges r;
  for (const auto& range : list) r.Add(range.first, range.second);
  return r;
}

// CREATE_ALWAYS truncates an existing file, so writing a shorter string changes the file's size,
// which the "package file of another size" case relies on. The result is true only when every byte
// was written.
bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &done, nullptr) && done == bytes.size();
  CloseHandle(f);
  return ok;
}

// A file that cannot be opened reads as empty, just like an empty file. The ReadFile result is not
// checked, so a short read leaves zero bytes at the end.
std::string ReadBytes(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::string();
  std::string out(GetFileSize(f, nullptr), '\0');
  DWORD got = 0;
  if (!out.empty()) ReadFile(f, &out[0], DWORD(out.size()), &got, nullptr);
  CloseHandle(f);
  return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class JournalTest : public ::testing::Test {
 public:
  // The folder is removed first so that a run that ended early cannot make CreateDirectoryW fail.
  // The package file is kSize bytes so that it agrees with Package().size.
  // DoubtfulJournalsStartClean calls SetUp and TearDown itself to get a fresh folder for each
  // case.
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"plovex-journal-test";
    test_support::RemoveTree(folder_);
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    package_ = folder_ + L"\\PlovexPackage-0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(WriteBytes(package_, std::string(kSize, 'p')));
  }
  void TearDown() override { test_support::RemoveTree(folder_); }

  std::wstring folder_;
  std::wstring package_;
};

TEST(JournalCodecTest, ARecordComesBackWholeAndNothingElseIsTaken) {
  DownloadJournal journal;
  journal.url = "https://cdn.example.test/p.7z";
  journal.size = kSize;
  journal.md5 = "0123456789abcdef0123456789abcdef";
  // The file identity is encoded and compared with the rest; the "another file in its place" case
  // below depends on it.
  journal.file.volume = 0x1234;
  journal.file.index = 0x0000000500000007ull;
  journal.ranges = Ranges({{0, 1000}, {5000, 9000}, {kSize - 10, kSize}});
  const std::string bytes = EncodeJournal(journal);
  DownloadJournal back;
  ASSERT_TRUE(DecodeJournal(bytes, &back));
  EXPECT_EQ(back.url, journal.url);
  EXPECT_EQ(back.size, journal.size);
  EXPECT_EQ(back.md5, journal.md5);
  EXPECT_EQ(back.file, journal.file);
  EXPECT_EQ(back.ranges, journal.ranges);

  // A torn write, a changed byte anywhere, another file's bytes: refused.
  DownloadJournal ignored;
  // Cuts to nothing, to 7 bytes, to half, and to one byte short; each must fail rather than give a
  // partial record.
  for (size_t cut : {size_t(0), size_t(7), bytes.size() / 2, bytes.size() - 1})
    EXPECT_FALSE(DecodeJournal(bytes.substr(0, cut), &ignored)) << "cut at " << cut;
  // Flipping one bit at the start, in the middle and at the last byte must each be caught.
  for (size_t at : {size_t(0), size_t(9), size_t(20), bytes.size() / 2, bytes.size() - 1}) {
    std::string changed = bytes;
    changed[at] = char(changed[at] ^ 0x40);
    EXPECT_FALSE(DecodeJournal(changed, &ignored)) << "byte " << at;
  }
  // One extra trailing byte is refused too, so the length must match exactly.
  EXPECT_FALSE(DecodeJournal(bytes + "x", &ignored));
  EXPECT_FALSE(DecodeJournal(std::string(200, '\0'), &ignored));

  // Ranges past the size (with a checksum that fits) are not the download's.
  journal.size = 8000;
  // The encoder writes a checksum that fits this record, so the refusal comes from the range
  // {kSize - 10, kSize} lying past the size of 8000, not from the checksum.
  EXPECT_FALSE(DecodeJournal(EncodeJournal(journal), &ignored));
}

TEST_F(JournalTest, WrittenJournalSaysWhatIsInThePackageFile) {
  const base::ByteRanges written = Ranges({{0, 120000}, {200000, 260000}});
  ASSERT_TRUE(WriteJournal(package_, Package(), written));
  base::ByteRanges present;
  EXPECT_EQ(ReadJournal(package_, Package(), &present), JournalVerdict::kResume);
  EXPECT_EQ(present, written);
  // A later journal replaces the earlier one whole.
  const base::ByteRanges more = Ranges({{0, 260000}});
  ASSERT_TRUE(WriteJournal(package_, Package(), more));
  EXPECT_EQ(ReadJournal(package_, Package(), &present), JournalVerdict::kResume);
  EXPECT_EQ(present, more);
  // No file named like the journal plus ".new" may be left beside it after the writes.
  EXPECT_FALSE(Exists(JournalPathOf(package_) + L".new"));
}

TEST_F(JournalTest, DoubtfulJournalsStartClean) {
  struct Case {
    const char* name;
    std::function<void(JournalTest*, PackageDescription*)> make;
    JournalVerdict verdict;
  } cases[] = {
      {"no journal", [](JournalTest*, PackageDescription*) {}, JournalVerdict::kAbsent},
      {"garbage", [](JournalTest* t, PackageDescription*) { WriteBytes(JournalPathOf(t->package_), "not a journal"); },
       JournalVerdict::kUnreadable},
      {"empty", [](JournalTest* t, PackageDescription*) { WriteBytes(JournalPathOf(t->package_), ""); },
       JournalVerdict::kUnreadable},
      {"another md5",
       [](JournalTest*, PackageDescription* p) { p->md5 = "ffffffffffffffffffffffffffffffff"; },
       JournalVerdict::kOtherPackage},
      {"another url", [](JournalTest*, PackageDescription* p) { p->url += "?v=2"; }, JournalVerdict::kOtherPackage},
      {"another size", [](JournalTest*, PackageDescription* p) { p->size = kSize + 1; },
       JournalVerdict::kOtherPackage},
      {"package file gone", [](JournalTest* t, PackageDescription*) { DeleteFileW(t->package_.c_str()); },
       JournalVerdict::kFileDisagrees},
      {"package file of another size",
       [](JournalTest* t, PackageDescription*) { WriteBytes(t->package_, std::string(kSize - 1, 'p')); },
       JournalVerdict::kFileDisagrees},
      {"another file in its place",
       [](JournalTest* t, PackageDescription*) {
         const std::wstring other = t->folder_ + L"\\other";
         WriteBytes(other, std::string(kSize, 'q'));
         MoveFileExW(other.c_str(), t->package_.c_str(), MOVEFILE_REPLACE_EXISTING);
       },
       JournalVerdict::kFileDisagrees},
      {"no md5 to bind it", [](JournalTest*, PackageDescription* p) { p->md5.clear(); },
       JournalVerdict::kNotResumable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // "no journal" must have none. "garbage" and "empty" write their own journal bytes instead.
    if (c.verdict != JournalVerdict::kAbsent && c.verdict != JournalVerdict::kUnreadable) {
      ASSERT_TRUE(WriteJournal(package_, Package(), Ranges({{0, 50000}})));
    }
    PackageDescription package = Package();
    c.make(this, &package);
    // Preloaded with one byte so that the check below shows ReadJournal empties it on every
    // refusal.
    base::ByteRanges present = Ranges({{1, 2}});
    EXPECT_EQ(ReadJournal(package_, package, &present), c.verdict);
    EXPECT_EQ(present.Bytes(), 0u);
    // What the store does with it: nothing is kept, nothing is present.
    if (c.verdict != JournalVerdict::kNotResumable) {
      EXPECT_EQ(FindPresentBytes(package_, package).Bytes(), 0u);
      EXPECT_FALSE(Exists(JournalPathOf(package_)));
      // A refused journal takes the package file with it, so the next download writes the file
      // from its first byte.
      EXPECT_FALSE(Exists(package_)) << "the package file is made anew";
    }
    TearDown();
  }
}

TEST_F(JournalTest, StoreKeepsAnAgreeingPackageAndItsBytes) {
  std::string bytes(kSize, '\0');
  // Patterned bytes rather than a fill, so any rewrite of the kept file would show in the
  // comparison.
  for (size_t i = 0; i < 120000; ++i) bytes[i] = char(i * 7);
  ASSERT_TRUE(WriteBytes(package_, bytes));
  ASSERT_TRUE(WriteJournal(package_, Package(), Ranges({{0, 120000}})));
  EXPECT_EQ(FindPresentBytes(package_, Package()), Ranges({{0, 120000}}));
  EXPECT_EQ(ReadBytes(package_), bytes) << "the bytes are left as they were";
  EXPECT_TRUE(Exists(JournalPathOf(package_)));
}

TEST_F(JournalTest, NoJournalForAPackageWithoutAnMd5OrAMissingFile) {
  PackageDescription no_md5 = Package();
  no_md5.md5.clear();
  // Both writes must fail and leave no journal behind: one has no MD5 to tie the journal to, and
  // the other has no package file.
  EXPECT_FALSE(WriteJournal(package_, no_md5, Ranges({{0, 10}})));
  EXPECT_FALSE(WriteJournal(folder_ + L"\\missing", Package(), Ranges({{0, 10}})));
  EXPECT_FALSE(Exists(JournalPathOf(package_)));
  EXPECT_FALSE(Exists(JournalPathOf(folder_ + L"\\missing")));
}

// The package keeps one name per package, from its MD5 and nothing else of
// it (an "-md5:" is the command line's, anyone's to write).
TEST(PackageFileNameTest, ComesFromTheMd5Only) {
  // After trimming and lowercasing, only exactly 32 hex digits give a suffixed name. Anything
  // else, whether empty, path-like, holding a non-hex character or 33 digits long, falls back to
  // the plain "PlovexPackage", so no other text from the MD5 reaches the file name.
  struct Case {
    const char* md5;
    const wchar_t* name;
  } cases[] = {
      {"0123456789abcdef0123456789abcdef", L"PlovexPackage-0123456789abcdef0123456789abcdef"},
      {" 0123456789ABCDEF0123456789ABCDEF ", L"PlovexPackage-0123456789abcdef0123456789abcdef"},
      {"", L"PlovexPackage"},
      {"..\\..\\Windows\\evil", L"PlovexPackage"},
      {"0123456789abcdef0123456789abcdeg", L"PlovexPackage"},
      {"0123456789abcdef0123456789abcdef0", L"PlovexPackage"},
  };
  for (const Case& c : cases) {
    PackageDescription package = Package();
    package.md5 = c.md5;
    EXPECT_EQ(PackageFileName(package), c.name) << c.md5;
  }
}

// Once the package of this run is known, what earlier runs left of other
// packages goes; this package and its journal stay.
TEST_F(JournalTest, OtherPackagesOfEarlierRunsGo) {
  const std::wstring folder = folder_ + L"\\";
  ASSERT_TRUE(WriteJournal(package_, Package(), Ranges({{0, 10}})));
  // Leftovers: an old numbered name, another package and its journal, and a suffixed copy of this
  // package's name. Only the exact name and its ".journal" are kept.
  for (const wchar_t* name : {L"PlovexPackage1635300000", L"PlovexPackage-ffffffffffffffffffffffffffffffff",
                              L"PlovexPackage-ffffffffffffffffffffffffffffffff.journal",
                              L"PlovexPackage-0123456789abcdef0123456789abcdef.1"})
    ASSERT_TRUE(WriteBytes(folder + name, "old"));
  // A subfolder with a file inside must go too, not only plain files.
  ASSERT_TRUE(CreateDirectoryW((folder + L"leftover").c_str(), nullptr));
  ASSERT_TRUE(WriteBytes(folder + L"leftover\\inside", "old"));
  RemoveOtherPackages(folder, package_);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::wstring> left;
  do {
    // FindFirstFileW also lists "." and "..", which are not leftovers.
    if (wcscmp(data.cFileName, L".") && wcscmp(data.cFileName, L"..")) left.push_back(data.cFileName);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::wstring>{L"PlovexPackage-0123456789abcdef0123456789abcdef",
                                             L"PlovexPackage-0123456789abcdef0123456789abcdef.journal"}));
  base::ByteRanges present;
  // The cleanup kept the journal readable: the package still resumes.
  EXPECT_EQ(ReadJournal(package_, Package(), &present), JournalVerdict::kResume);
}

}  // namespace
