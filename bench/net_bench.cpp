// Package transfer figures: 256 MiB from a loopback server, once in four
// parallel ranged segments (ranged fetch jobs over WinINet, as the install
// flow downloads) and once whole over libcurl (the fallback). Prints MiB/s
// of each and their ratio; both results are checked byte for byte.
#include <winsock2.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "base/at_exit.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "net/curl_file_download.h"
#include "net/fetch_jobs.h"
#include "tests/net/test_server.h"

namespace {

// 256 MiB is 268435456 bytes, which still fits in uint32_t. Start and end offsets and file sizes
// are all computed in this type.
const uint32_t kSize = 256u << 20;
// kSize / kBlock is 64 and divides exactly, so WriteSource and Matches cover every byte with no
// leftover partial block.
const uint32_t kBlock = 4u << 20;

// Divides the difference of two performance-counter readings by the counter frequency to get
// elapsed seconds.
double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// Block i of the test file: pseudo-random bytes with the block number in
// front, so that a block written at the wrong offset shows.
void FillBlock(std::vector<char>* block, uint32_t index) {
  // The seed depends only on the index, so the same index always yields the same bytes. This lets
  // Matches regenerate the expected content instead of keeping a copy of 256 MiB.
  uint32_t x = index * 2654435761u + 12345;
  for (size_t i = 0; i < block->size(); ++i) {
    // Three shift-and-xor steps advance the 32-bit state; the top 8 bits of each new state become
    // the next byte.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    (*block)[i] = char(x >> 24);
  }
  // The first four bytes are overwritten last with the index in native byte order. Block 6 found
  // at block 5's offset therefore differs from its very first bytes.
  memcpy(block->data(), &index, sizeof index);
}

bool WriteSource(const std::wstring& path) {
  // CREATE_ALWAYS truncates any file left by an earlier run.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::vector<char> block(kBlock);
  bool ok = true;
  for (uint32_t i = 0; ok && i < kSize / kBlock; ++i) {
    FillBlock(&block, i);
    DWORD n = 0;
    // A short write counts as failure. The loop stops at the first failure, and the handle is
    // still closed.
    ok = WriteFile(h, block.data(), kBlock, &n, nullptr) && n == kBlock;
  }
  CloseHandle(h);
  return ok;
}

bool Matches(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  // A file of the wrong size fails at once, before any block is read.
  bool ok = GetFileSizeEx(h, &size) && size.QuadPart == kSize;
  std::vector<char> want(kBlock), got(kBlock);
  for (uint32_t i = 0; ok && i < kSize / kBlock; ++i) {
    FillBlock(&want, i);
    DWORD n = 0;
    ok = ReadFile(h, got.data(), kBlock, &n, nullptr) && n == kBlock && memcmp(want.data(), got.data(), kBlock) == 0;
  }
  CloseHandle(h);
  return ok;
}

// Creates or truncates the target, then extends it to kSize bytes by moving the file pointer to
// kSize and setting the end of file there. The file has its final size before any segment starts.
bool Preallocate(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER li;
  li.QuadPart = kSize;
  bool ok = SetFilePointerEx(h, li, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

// The fourth end, whether successful or not, posts quit to the current loop, so Run in
// SegmentedDownload returns only after all four segments have ended.
struct Segments {
  int done = 0;
  int failed = 0;
  void OnEnd(const net::TransferEnd& end) {
    ++done;
    if (!end.succeeded) ++failed;
    if (done == 4) base::MessageLoop::Current()->PostQuit();
  }
};

// Seconds for the four-segment download, or a negative value on failure.
double SegmentedDownload(const std::string& url, const std::wstring& target) {
  if (!Preallocate(target)) return -1;
  Segments segments;
  // q is 67108864. Neighbouring bounds meet: segment 1 gets start 67108864 and end 134217728,
  // which is also segment 2's start.
  const uint32_t q = kSize / 4;
  std::vector<std::unique_ptr<net::Transfer>> jobs;
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (uint32_t i = 0; i < 4; ++i) {
    net::TransferRequest request;
    request.kind = net::TransferKind::kRange;
    request.url = url;
    request.path = target;
    request.start = i * q;
    // The last segment ends at kSize, so any remainder of the division by four would fall to it.
    request.end = i == 3 ? kSize : (i + 1) * q;
    // The started transfers stay in jobs until the function returns. The callback captures
    // segments by reference, and segments lives in this frame.
    jobs.push_back(net::ProgramTransport()->Start(
        request, {nullptr, [&segments](const net::TransferEnd& end) { segments.OnEnd(end); }}));
  }
  base::MessageLoop::Current()->Run();
  QueryPerformanceCounter(&b);
  // A single failed segment makes the whole measurement negative, and main treats that as a
  // failure.
  return segments.failed ? -1 : Seconds(a, b);
}

double CurlDownload(const std::string& url, const std::wstring& target) {
  CurlFileDownload download;
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  bool ok = download.Download(url, target);
  QueryPerformanceCounter(&b);
  return ok ? Seconds(a, b) : -1;
}

}  // namespace

int main() {
  base::AtExitRegistry at_exit;
  base::MessageLoop ui(base::MessageLoop::TYPE_UI);
  // The UI loop is registered and the worker threads are started before any transfer. The end of
  // main undoes both in reverse order.
  base::RegisterThreadLoop(base::THREAD_UI, &ui);
  base::StartWorkerThreads();

  testserver::TestServer server;
  if (!server.Start()) {
    std::printf("net_bench: no server: %s\n", server.error().c_str());
    return 1;
  }
  const std::wstring source = server.PathOf("package.bin");
  const std::wstring segmented_target = server.root() + L"\\..\\segmented.bin";
  const std::wstring curl_target = server.root() + L"\\..\\curl.bin";
  if (!WriteSource(source)) {
    std::printf("net_bench: cannot write the source file\n");
    return 1;
  }
  const std::string url = server.Url("/package.bin");
  const double mib = double(kSize) / 1048576.0;

  double segmented = SegmentedDownload(url, segmented_target);
  // A positive time alone is not enough; the file must also match byte for byte. It is deleted
  // before the libcurl run starts.
  bool segmented_ok = segmented > 0 && Matches(segmented_target);
  DeleteFileW(segmented_target.c_str());
  double whole = CurlDownload(url, curl_target);
  bool whole_ok = whole > 0 && Matches(curl_target);
  DeleteFileW(curl_target.c_str());

  std::printf("package of %.0f MiB from 127.0.0.1\n", mib);
  if (segmented_ok)
    std::printf("4 ranged segments (WinINet): %8.1f MiB/s  (%.2f s)\n", mib / segmented, segmented);
  else
    std::printf("4 ranged segments (WinINet): FAILED\n");
  if (whole_ok)
    std::printf("whole file (libcurl):        %8.1f MiB/s  (%.2f s)\n", mib / whole, whole);
  else
    std::printf("whole file (libcurl):        FAILED\n");
  // whole / segmented is the speed ratio: 2.0 s whole and 1.0 s segmented prints 2.00.
  if (segmented_ok && whole_ok) std::printf("segments / libcurl:          %8.2f\n", whole / segmented);

  server.Stop();
  base::StopWorkerThreads();
  base::RegisterThreadLoop(base::THREAD_UI, nullptr);
  return segmented_ok && whole_ok ? 0 : 1;
}
