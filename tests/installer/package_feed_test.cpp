// The package read while it arrives: archives unpacked from a file whose pieces a writer thread puts in while the
// decoder waits for them, in orders that make it wait at the start, in the
// middle and for the header. What comes out must be what the archive holds,
// and the MD5 grown along the way must be the file's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "installer/cache/package_check.h"
#include "installer/cache/package_feed.h"
#include "system/archive/archive_extract.h"
#include "tests/system/archive/archive_test_util.h"

namespace {

using archive_test::Fixture;
using archive_test::ListTree;
using archive_test::ReadFileBytes;
using archive_test::ScratchDir;

// Writes `bytes` into `path` piece by piece in `order`, telling the feed.
void WritePieces(const std::wstring& path, const std::string& bytes, const std::vector<size_t>& order,
                 size_t piece, CPackageFeed* feed) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  for (size_t index : order) {
    const size_t start = index * piece;
    const size_t n = std::min(piece, bytes.size() - start);
    OVERLAPPED at = {};
    at.Offset = DWORD(start);
    DWORD done = 0;
    WriteFile(file, bytes.data() + start, DWORD(n), &done, &at);
    feed->Arrived(start, start + n);
  }
  CloseHandle(file);
}

TEST(PackageFeedTest, ArchivesUnpackWhileTheirPiecesArriveInAnyOrder) {
  const size_t kPiece = 64 * 1024;
  struct Order {
    const char* name;
    std::vector<size_t> (*make)(size_t count);
  } orders[] = {
      {"in file order", [](size_t n) { std::vector<size_t> v; for (size_t i = 0; i < n; ++i) v.push_back(i); return v; }},
      {"backwards: the start comes last",
       [](size_t n) { std::vector<size_t> v; for (size_t i = n; i-- > 0;) v.push_back(i); return v; }},
      {"pairs swapped, the header last",
       [](size_t n) {
         std::vector<size_t> v;
         size_t i = 0;
         for (; i + 2 < n; i += 2) {
           v.push_back(i + 1);
           v.push_back(i);
         }
         for (; i < n; ++i) v.push_back(i);
         return v;
       }},
  };
  for (const wchar_t* name : {L"lzma2.7z", L"bcj_lzma2_blocks.7z", L"bcj2.7z", L"copy.7z"}) {
    const std::string bytes = ReadFileBytes(Fixture(name));
    ASSERT_GT(bytes.size(), 2 * kPiece);
    std::string expected_md5;
    ASSERT_TRUE(ComputeFileMd5(Fixture(name), &expected_md5));
    ScratchDir reference(L"feed_ref");
    ASSERT_EQ(ExtractArchive(Fixture(name), reference.path(), nullptr), kExtractOk);
    const size_t count = (bytes.size() + kPiece - 1) / kPiece;
    for (const Order& order : orders) {
      SCOPED_TRACE(archive_test::Narrow(name) + ", " + order.name);
      ScratchDir work(L"feed");
      const std::wstring path = work.path() + L"\\arriving.7z";
      archive_test::WriteFileBytes(path, std::string(bytes.size(), '\0'));
      const std::wstring out = work.path() + L"\\out";
      CreateDirectoryW(out.c_str(), nullptr);
      HANDLE read = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(read, INVALID_HANDLE_VALUE);
      CPackageFeed feed(read, bytes.size());
      std::vector<size_t> sequence = order.make(count);
      ASSERT_EQ(sequence.size(), count);
      std::thread writer(WritePieces, path, std::cref(bytes), sequence, kPiece, &feed);
      ASSERT_EQ(feed.LoadHeader(nullptr), CPackageFeed::HeaderResult::kReady);
      const int code = ExtractArchiveFromFeed(&feed, out, nullptr);
      std::string md5;
      const bool hashed = feed.FinishHash(&md5);
      writer.join();
      EXPECT_EQ(code, kExtractOk);
      ASSERT_TRUE(hashed);
      EXPECT_EQ(md5, expected_md5);
      EXPECT_EQ(ListTree(out), ListTree(reference.path()));
    }
  }
}

TEST(PackageFeedTest, OtherBytesGiveAnotherMd5AndACancelEndsEveryWait) {
  std::string bytes = ReadFileBytes(Fixture(L"copy.7z"));
  std::string expected_md5;
  ASSERT_TRUE(ComputeFileMd5(Fixture(L"copy.7z"), &expected_md5));
  // A byte of the stored body changed: the copy method unpacks it, the MD5 tells.
  bytes[bytes.size() / 2] ^= 0x5A;
  ScratchDir work(L"feed_bad");
  const std::wstring path = work.path() + L"\\arriving.7z";
  archive_test::WriteFileBytes(path, bytes);
  const std::wstring out = work.path() + L"\\out";
  CreateDirectoryW(out.c_str(), nullptr);
  {
    CPackageFeed feed(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                      bytes.size());
    feed.Arrived(0, bytes.size());
    ASSERT_EQ(feed.LoadHeader(nullptr), CPackageFeed::HeaderResult::kReady);
    ExtractArchiveFromFeed(&feed, out, nullptr);
    std::string md5;
    ASSERT_TRUE(feed.FinishHash(&md5));
    EXPECT_NE(md5, expected_md5);
  }
  // Only the start and the header are in; the body never comes.
  CPackageFeed feed(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                    bytes.size());
  feed.Arrived(0, 32);
  feed.Arrived(bytes.size() - 65536, bytes.size());
  ASSERT_EQ(feed.LoadHeader(nullptr), CPackageFeed::HeaderResult::kReady);
  int code = kExtractOk;
  std::thread decoder([&] { code = ExtractArchiveFromFeed(&feed, out, nullptr); });
  feed.Cancel();
  decoder.join();
  EXPECT_NE(code, kExtractOk);
  std::string md5;
  EXPECT_FALSE(feed.FinishHash(&md5));
}

}  // namespace
