// The package MD5 check against values computed outside the program (the
// package's MD5 file written at build time, and known digests).
#include <gtest/gtest.h>
#include <windows.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "installer/cache/package_check.h"
#include "installer/cache/package_hold.h"
#include "standin_process.h"

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A missing file gives an empty string, which makes SetUp's size assertion fail.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class PackageCheckTest : public testing::Test {
 protected:
  // The MD5 file may end in a line break, so trailing CR and LF are cut before asserting 32
  // characters; later tests index into those characters.
  void SetUp() override {
    package_ = Wide(standin_test::WindowsPathOf(standin_test::SamplePackageLinuxPath()));
    md5_ = ReadAll(standin_test::WindowsPathOf(standin_test::SamplePackageMd5LinuxPath()));
    while (!md5_.empty() && (md5_.back() == '\n' || md5_.back() == '\r')) md5_.pop_back();
    ASSERT_EQ(md5_.size(), 32u);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The folder is per process, so runs at the same time do not share it.
    folder_ = std::wstring(temp) + L"package-check-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    // Only files made through MakeFile are deleted; RemoveDirectoryW then fails without notice if
    // anything else is left.
    for (const std::wstring& f : made_) DeleteFileW(f.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring MakeFile(const std::wstring& name, const std::string& bytes) {
    std::wstring path = folder_ + L"\\" + name;
    // The temporary stream closes at the end of the statement, so the file is complete and
    // unlocked when returned.
    std::ofstream(path.c_str(), std::ios::binary) << bytes;
    made_.push_back(path);
    return path;
  }

  std::wstring package_;
  std::string md5_;
  std::wstring folder_;
  std::vector<std::wstring> made_;
};

// The expected value matches regardless of letter case and of surrounding blanks or line ends.
// actual is always the lowercase digest as computed. mixed uppercases the characters at positions
// 0, 2, 4 and so on.
TEST_F(PackageCheckTest, TheDownloadedPackageMatchesItsPublishedValueInAnySpelling) {
  std::string upper = md5_;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string mixed = md5_;
  for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(toupper(static_cast<unsigned char>(mixed[i])));
  for (const std::string& expected : {md5_, upper, mixed, " " + md5_ + "\r\n"}) {
    SCOPED_TRACE(expected);
    std::string actual;
    EXPECT_EQ(CheckPackageMd5(package_, expected, &actual), kPackageMd5Match);
    EXPECT_EQ(actual, md5_);
  }
}

TEST_F(PackageCheckTest, AnyOtherValueIsAMismatch) {
  std::string changed = md5_;
  // The last digit flips between '0' and '1', so it always differs from the real one.
  changed[31] = changed[31] == '0' ? '1' : '0';
  // The cases also cover an empty value, text that is not hex, one digit short, one digit too
  // many, and a blank in place of the 17th character.
  const std::string cases[] = {changed, "", "not-an-md5", md5_.substr(0, 31), md5_ + "0",
                               md5_.substr(0, 16) + " " + md5_.substr(17)};
  for (const std::string& expected : cases) {
    SCOPED_TRACE(expected);
    std::string actual;
    EXPECT_EQ(CheckPackageMd5(package_, expected, &actual), kPackageMd5Mismatch);
    EXPECT_EQ(actual, md5_) << "the computed value is reported for the log";
  }
}

// The big file is 3 × 2^20 + 17 = 3145745 bytes. Each digest is checked both as computed text and
// through the two-argument CheckPackageMd5.
TEST_F(PackageCheckTest, KnownDigestsAcrossReadBlocks) {
  struct Case {
    const wchar_t* name;
    std::string bytes;
    const char* md5;
  } cases[] = {
      {L"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
      {L"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      // More than three read blocks, ending inside the fourth.
      {L"big", std::string((1u << 20) * 3 + 17, 'a'), "3112e9147448d72d800213e0a209052d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.md5);
    std::wstring path = MakeFile(c.name, c.bytes);
    std::string hex;
    ASSERT_TRUE(ComputeFileMd5(path, &hex));
    EXPECT_EQ(hex, c.md5);
    EXPECT_EQ(CheckPackageMd5(path, c.md5), kPackageMd5Match);
  }
}

TEST_F(PackageCheckTest, AMissingOrUnreadablePackageIsNeitherMatchNorMismatch) {
  std::string actual = "stale";
  // A missing file clears actual to empty, instead of leaving "stale" or reporting a mismatch.
  EXPECT_EQ(CheckPackageMd5(folder_ + L"\\no-such-package", md5_, &actual), kPackageUnreadable);
  EXPECT_EQ(actual, "");
  EXPECT_EQ(CheckPackageMd5(folder_, md5_), kPackageUnreadable) << "a folder is not a package";

  // Held open by a writer that shares nothing.
  std::wstring path = MakeFile(L"locked", "data");
  // Share mode 0 keeps every other opener out while h is open. Once h closes, the same file
  // matches, so "unreadable" is no verdict on the content.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CheckPackageMd5(path, "8d777f385d3dfec8815d20f7496026dc"), kPackageUnreadable);
  CloseHandle(h);
  EXPECT_EQ(CheckPackageMd5(path, "8d777f385d3dfec8815d20f7496026dc"), kPackageMd5Match);
}

// While the package is held, the bytes hashed through the hold cannot be
// changed, replaced, renamed or deleted by anyone; once it is let go they can.
TEST_F(PackageCheckTest, AHeldPackageCannotBeChangedBetweenItsCheckAndItsUse) {
  const std::string bytes = "abc";
  std::wstring path = MakeFile(L"held", bytes);
  // Open gives null on failure; size and path are those of the held file.
  std::shared_ptr<CHeldPackage> held = CHeldPackage::Open(path);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 3u);
  EXPECT_EQ(held->path(), path);
  std::string actual;
  EXPECT_EQ(CheckPackageMd5(held->handle(), "900150983cd24fb0d6963f7d28e17f72", &actual), kPackageMd5Match);
  EXPECT_EQ(CheckPackageMd5(held->handle(), "900150983cd24fb0d6963f7d28e17f72"), kPackageMd5Match)
      << "a second check starts at the first byte again";

  // The other file supplies the replacement content for the replace and copy attempts.
  std::wstring other = MakeFile(L"other", "evil");
  std::wstring renamed = folder_ + L"\\renamed";
  struct Case {
    const char* name;
    std::function<bool()> attempt;
  } cases[] = {
      {"open for writing",
       [&] {
         HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return false;
         CloseHandle(h);
         return true;
       }},
      {"delete", [&] { return DeleteFileW(path.c_str()) != FALSE; }},
      {"rename away", [&] { return MoveFileW(path.c_str(), renamed.c_str()) != FALSE; }},
      {"replace by another file", [&] { return MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; }},
      {"copy over", [&] { return CopyFileW(other.c_str(), path.c_str(), FALSE) != FALSE; }},
  };
  // Every attempt must fail while the hold exists.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.attempt());
  }
  // Readers still get in (the archive tool reads the package by its path).
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A reader that shares only reading is let in, so the hold's own handle has no write access.
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_EQ(CheckPackageMd5(path, "900150983cd24fb0d6963f7d28e17f72"), kPackageMd5Match);

  // Dropping the only reference releases the hold.
  held.reset();
  EXPECT_TRUE(cases[0].attempt()) << "let go, the file is ordinary again";
  EXPECT_TRUE(DeleteFileW(path.c_str()));

  // A file that another handle may still write is not held.
  std::wstring busy = MakeFile(L"busy", "data");
  HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Open refuses a file that another handle can still write, and succeeds once that handle is
  // closed; a missing file gives null as well.
  EXPECT_FALSE(CHeldPackage::Open(busy));
  CloseHandle(writer);
  EXPECT_TRUE(CHeldPackage::Open(busy));
  EXPECT_FALSE(CHeldPackage::Open(folder_ + L"\\missing"));
}

}  // namespace
