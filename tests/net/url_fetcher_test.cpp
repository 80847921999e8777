/*
 * Tests the URL fetcher's transfer kinds against a shared local test server: memory GET, file GET,
 * ranged GET, open-only, range probe and POST. Each fetcher is driven from the UI loop that
 * ThreadedTest provides. A Recorder delegate copies what the fetcher holds when it completes and
 * collects every progress value. RunAndRelease then drops the test's reference and waits until
 * URLFetcher::LiveCount is back at its SetUp value, so a leaked reference or a second completion
 * shows up. Per-path JSON rules on the server shape each answer: status, missing length, early
 * close, stall until released, or a chosen Content-Range. StalledFetch holds an answer mid-stream
 * so that cancellation, range shortening, pace and IO-thread shutdown can be checked while a
 * transfer is still running.
 */
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "base/notification_service.h"
#include "base/ref_counted.h"
#include "log/log.h"
#include "net/net_settings.h"
#include "net/url_fetcher.h"
#include "tests/net/net_test_util.h"

namespace {

using base::scoped_refptr;
using net::CreateFetcher;
using net::FetchRequest;
using net::URLFetcher;
using namespace nettest;
using testserver::WinePath;

// Delegate that copies the fetcher's end state when it completes, because the tests check it only
// after the fetcher reference has been dropped. error_code starts at -1 and range_supported at
// true, so a completion that never came cannot pass for a clean result (0) or for a cleared flag.
struct Recorder : URLFetcher::URLFetcherDelegate {
  int completions = 0;
  bool succeeded = false;
  int error_code = -1;
  // Thread id seen at completion; RunAndRelease compares it with the test thread to prove
  // completion is delivered on the UI thread.
  DWORD complete_thread = 0;
  std::vector<float> progress;
  // Set as soon as any progress callback runs on a loop other than the UI thread's registered
  // loop; it never goes back to false.
  bool progress_off_ui = false;

  // What the fetcher holds at its end.
  std::string response;
  uint32_t position = 0;
  uint32_t range_end = 0;
  uint32_t content_length = 0;
  bool range_supported = true;
  bool answered = false;  // the fetcher tells how long its request took to its answer
  DWORD answer_ms = 0;

  // Copies every field at once, and asks AnswerDelay here, because the fetcher may be freed right
  // after this callback returns. AnswerDelay both returns whether the answer time is known and
  // fills answer_ms.
  void OnFetchComplete(URLFetcher* f) override {
    ++completions;
    succeeded = f->succeeded;
    error_code = f->error_code;
    complete_thread = GetCurrentThreadId();
    response = f->response;
    position = f->position;
    range_end = f->range_end;
    content_length = f->content_length;
    range_supported = f->range_supported;
    answered = f->AnswerDelay(&answer_ms);
  }
  // Keeps each value in arrival order, so tests can check that progress never goes down and that
  // 1.0 comes exactly once.
  void OnFetchProgress(URLFetcher* f, float p) override {
    progress.push_back(p);
    if (base::MessageLoop::Current() != base::GetThreadLoop(base::THREAD_UI)) progress_off_ui = true;
  }
};

class FetcherTest : public ThreadedTest {
 protected:
  // The server is reset so that an earlier test's rules and request log do not leak in. LiveCount
  // is sampled as the baseline every leak check compares against. The scratch directory is created
  // each time, and a failure because it already exists is ignored.
  void SetUp() override {
    ThreadedTest::SetUp();
    server_ = SharedServer();
    ASSERT_TRUE(server_->Reset());
    live_at_start_ = URLFetcher::LiveCount();
    scratch_ = WinePath(testserver::BinaryDir() + "/tests/net/scratch-fetcher");
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    ThreadedTest::TearDown();
    // A pool thread drops its reference just after it signals the end.
    for (int i = 0; i < 5000 && URLFetcher::LiveCount() != live_at_start_; ++i) Sleep(1);
    EXPECT_EQ(URLFetcher::LiveCount(), live_at_start_) << "a fetcher was never released";
  }

  // Widens the name byte by byte, so only ASCII names map to the same wide characters.
  std::wstring Scratch(const std::string& name) { return scratch_ + L"\\" + std::wstring(name.begin(), name.end()); }

  // Starts the fetcher, runs the UI loop until its end is reported, drops
  // the test's reference and runs on until every fetcher is gone (so that a
  // late second callback would be seen).
  void RunAndRelease(scoped_refptr<URLFetcher>* f, Recorder* r) {
    (*f)->Start();
    // Completion is awaited first. Only then is the reference dropped, so that the fetcher cannot
    // be freed by the test while it is still working.
    EXPECT_TRUE(RunUntil([&] { return r->completions > 0; })) << "no completion";
    *f = nullptr;
    // Running the loop again until the count is back at baseline gives any queued second
    // completion a chance to arrive before it is counted.
    EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
    EXPECT_EQ(r->completions, 1);
    // Both checks depend on the Recorder's thread and loop captures, so they also hold for
    // progress reports, not only the completion.
    EXPECT_EQ(r->complete_thread, GetCurrentThreadId()) << "completion off the UI thread";
    EXPECT_FALSE(r->progress_off_ui);
  }

  // A transfer of `kind` from `url`, run to its end: a file or ranged GET
  // writes into `target` (made `size` bytes long first), the ranged one
  // from byte 1000 on.
  void FetchAs(int kind, const std::string& url, const std::wstring& target, size_t size, Recorder* r) {
    // The target is made exactly `size` zero bytes long first, since a ranged GET writes into an
    // existing file; the memory GET and the probe do not use it.
    ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
    FetchRequest request(url, kind);
    // The file and ranged kinds replace the plain request with constructors that also carry the
    // target. For example, a size of 300000 gives a ranged request for bytes 1000 through 299999.
    if (kind == net::FETCH_FILE_GET) request = FetchRequest(url, target);
    if (kind == net::FETCH_RANGE_GET) request = FetchRequest(url, target, 1000, uint32_t(size));
    scoped_refptr<URLFetcher> f(CreateFetcher(request, r));
    RunAndRelease(&f, r);
  }

  // A port on which nobody listens.
  static int ClosedPort() {
    // Binding to port 0 (sin_port is zeroed by the `{}` initialiser) lets the system choose a free
    // loopback port. getsockname reads it back, and the socket is closed without listening, so
    // connections to that port are refused.
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    closesocket(s);
    return ntohs(a.sin_port);
  }

  testserver::TestServer* server_ = nullptr;
  // LiveCount baseline taken in SetUp; teardown and every release wait compare against it.
  long live_at_start_ = 0;
  std::wstring scratch_;
};

// ---- kind 0: memory GET ------------------------------------------------------

TEST_F(FetcherTest, MemoryGetCollectsTheTextOfAnOkAnswerOnly) {
  // 5000 characters cycling through a to z, long enough that the body arrives over several reads.
  std::string text;
  for (int i = 0; i < 5000; ++i) text += char('a' + i % 26);
  ASSERT_TRUE(server_->WriteFile("mem/text.txt", text));
  // Seven bytes with a zero in the middle; the expected response "abc" shows that text is cut at
  // the zero of the read that holds it.
  ASSERT_TRUE(server_->WriteFile("mem/zero.txt", std::string("abc\0def", 7)));
  struct Case {
    const char* name;
    const char* path;
    const char* rule;
    bool ok;
    std::string response;
  } cases[] = {
      {"body over several reads", "/mem/text.txt", "{}", true, text},
      {"a zero byte ends the text of its read", "/mem/zero.txt", "{}", true, "abc"},
      {"not found", "/mem/text.txt", R"({"status": 404})", false, ""},
      {"server error", "/mem/text.txt", R"({"status": 500})", false, ""},
      {"partial content is not ok", "/mem/text.txt", R"({"status": 206, "body": "x"})", false, ""},
      {"no such file", "/mem/none.txt", "{}", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case sets its rule, even "{}", because one path is reused across cases and a rule
    // stays in force until replaced.
    ASSERT_TRUE(server_->SetRule(c.path, c.rule));
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url(c.path)), &r));
    EXPECT_EQ(f->kind, net::FETCH_MEMORY_GET);
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
    EXPECT_EQ(r.response, c.response);
    // The memory GET kind reports no progress, for success and failure alike.
    EXPECT_TRUE(r.progress.empty()) << "a memory GET reports no progress";
  }
  // Only the first request made on the text path is inspected: it must carry the fetcher's fixed
  // User-Agent value and no Range header.
  std::vector<testserver::SeenRequest> seen = server_->Requests("/mem/text.txt");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].Header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; Trident/4.0;)");
  EXPECT_EQ(seen[0].range, "");
}

// The IO thread may be busy for a while (it sends the analytics reports one
// at a time): a transfer neither starts nor ends through it.
TEST_F(FetcherTest, TransferDoesNotWaitForABusyIoThread) {
  ASSERT_TRUE(server_->WriteFile("busy/answer.txt", "answered"));
  HANDLE go_on = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Blocks the IO thread for up to 60 seconds, until go_on is set, so any transfer step that went
  // through the IO thread would stall.
  base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([go_on] { WaitForSingleObject(go_on, 60000); }));
  Recorder r;
  scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/busy/answer.txt")), &r));
  f->Start();
  // The completion must come within 30 seconds while the IO thread is still blocked.
  EXPECT_TRUE(RunUntil([&] { return r.completions > 0; }, 30000)) << "the transfer waited for the IO thread";
  EXPECT_TRUE(r.succeeded);
  EXPECT_EQ(r.response, "answered");
  // The IO thread is let go before the fetcher is released, so the fixture's TearDown does not
  // meet a blocked IO thread.
  SetEvent(go_on);
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
  EXPECT_EQ(r.completions, 1);
  CloseHandle(go_on);
}

TEST_F(FetcherTest, MemoryGetStopsReadingPastItsLimit) {
  // One MiB body, much larger than the 64 KiB limit below.
  std::string big(1 << 20, 'x');
  ASSERT_TRUE(server_->WriteFile("mem/big.txt", big));
  struct Case {
    size_t limit;
    size_t at_most;  // bytes kept
    size_t at_least;
  } cases[] = {{0, big.size(), big.size()}, {64 * 1024, 64 * 1024 + 16 * 1024, 64 * 1024 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/mem/big.txt")), &r));
    // Set before RunAndRelease calls Start, so the limit is in place before the first read.
    f->response_limit = c.limit;
    RunAndRelease(&f, &r);
    EXPECT_TRUE(r.succeeded);
    EXPECT_LE(r.response.size(), c.at_most);
    EXPECT_GE(r.response.size(), c.at_least);
  }
}

// ---- kind 1: file GET --------------------------------------------------------

TEST_F(FetcherTest, FileGetWritesTheWholeFileAndReportsTheEndOnce) {
  // 516096 = 63 reads of 8192: the throttled report falls on the very end.
  for (size_t size : {size_t(3000000), size_t(516096), size_t(1)}) {
    SCOPED_TRACE(size);
    // Seeding the pattern with the size gives each run different bytes, so a stale copy from an
    // earlier size cannot match.
    std::string data = Pattern(size, uint32_t(size));
    ASSERT_TRUE(server_->WriteFile("file/data.bin", data));
    std::wstring target = Scratch("file-get.bin");
    // A 4,000,000 byte older file is longer than any served size, so a target that was not cut to
    // the new length would fail the comparison below.
    ASSERT_TRUE(WriteBytes(target, Pattern(4000000, 7))) << "an older, longer file is replaced";
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/file/data.bin"), target), &r));
    EXPECT_EQ(f->kind, net::FETCH_FILE_GET);
    RunAndRelease(&f, &r);
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.error_code, 0);
    // position is the number of bytes written, so it must equal the served size.
    EXPECT_EQ(r.position, size);
    EXPECT_TRUE(ReadBytes(target) == data) << "file differs";
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 1.0f);
    EXPECT_EQ(std::count(r.progress.begin(), r.progress.end(), 1.0f), 1) << "1.0 is reported exactly once";
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
    if (size == 3000000) {
      // 3,000,000 bytes at about one report per 500 kB gives around six reports; at least five are
      // required.
      EXPECT_GE(r.progress.size(), 5u) << "about one report per 500 kB";
    }
  }
}

TEST_F(FetcherTest, FileGetFailures) {
  std::string data = Pattern(300000, 3);
  ASSERT_TRUE(server_->WriteFile("file/fail.bin", data));
  struct Case {
    const char* name;
    const char* rule;
    bool target_folder_exists;
    int code;
  } cases[] = {
      {"no content length", R"({"omit_length": true})", true, net::FETCH_ERROR_NO_LENGTH},
      {"not found", R"({"status": 404})", true, 0},
      {"ranged answer", R"({"status": 206, "body": "abc"})", true, 0},
      // A short stream would leave a zero-filled tail behind a success.
      {"stream ends early", R"({"close_after": 100000})", true, 0},
      {"announced length longer than the stream", R"({"length": 400000})", true, 0},
      {"target folder missing", "{}", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->SetRule("/file/fail.bin", c.rule));
    // A target inside a subfolder that does not exist makes opening the file fail.
    std::wstring target = c.target_folder_exists ? Scratch("file-fail.bin") : Scratch("missing\\file-fail.bin");
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/file/fail.bin"), target), &r));
    RunAndRelease(&f, &r);
    EXPECT_FALSE(r.succeeded);
    // Only the missing-length case has a dedicated code; the other failures complete with
    // error_code 0 and only succeeded false.
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(std::count(r.progress.begin(), r.progress.end(), 1.0f), 0) << "a failed transfer never reports its end";
  }
}

// ---- kind 2: ranged GET --------------------------------------------------------

TEST_F(FetcherTest, RangedGetWritesOnlyItsRange) {
  const uint32_t size = 1000003;
  std::string data = Pattern(size, 11);
  ASSERT_TRUE(server_->WriteFile("range/data.bin", data));
  // Filled with 0xEE so any byte the fetcher writes outside its range is detected.
  const std::string filler(size, '\xEE');
  struct Case {
    const char* name;
    const char* rule;
    uint32_t start, end;
    bool clear_range_supported;
    bool target_exists;
    bool ok;
    int code;
    int requests;
    bool range_supported_after;
    // Cases with no request (empty or inverted range) keep written_to equal to start, so nothing
    // is expected to change in the file.
    uint32_t written_to;  // bytes [start, written_to) come from the server
  } cases[] = {
      {"first quarter", "{}", 0, 250000, false, true, true, 0, 1, true, 250000},
      // The server sends everything from start: the reads past end are cut.
      {"middle quarter", "{}", 250000, 500000, false, true, true, 0, 1, true, 500000},
      {"last quarter to the end of file", "{}", 750000, size, false, true, true, 0, 1, true, size},
      {"one byte", "{}", 4242, 4243, false, true, true, 0, 1, true, 4243},
      {"empty range needs no request", "{}", 400000, 400000, false, true, true, 0, 0, true, 400000},
      {"inverted range needs no request", "{}", 500000, 400000, false, true, true, 0, 0, true, 500000},
      {"server known to ignore ranges", "{}", 0, 1000, true, true, false, net::FETCH_ERROR_NO_RANGE, 0, false, 0},
      {"whole file instead of a range", R"({"ignore_range": true})", 1000, 2000, false, true, false,
       net::FETCH_ERROR_NO_RANGE, 1, false, 1000},
      {"error answer", R"({"status": 500})", 1000, 2000, false, true, false, net::FETCH_ERROR_NO_RANGE, 1, false,
       1000},
      {"no content length", R"({"omit_length": true})", 1000, 2000, false, true, false,
       net::FETCH_ERROR_NO_LENGTH, 1, true, 1000},
      {"target missing", "{}", 1000, 2000, false, false, false, net::FETCH_ERROR_FILE_OPEN, 1, true, 1000},
      {"stream ends early", R"({"close_after": 100000})", 250000, 500000, false, true, false, 0, 1, true, 350000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so RequestCount and Requests see only this case's request.
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->SetRule("/range/data.bin", c.rule));
    std::wstring target = Scratch("range.bin");
    // Deleted first so the target-missing case finds no file; the others recreate it filled.
    DeleteFileW(target.c_str());
    if (c.target_exists) {
      ASSERT_TRUE(WriteBytes(target, filler));
    }
    Recorder r;
    scoped_refptr<URLFetcher> f(
        CreateFetcher(FetchRequest(server_->Url("/range/data.bin"), target, c.start, c.end), &r));
    EXPECT_EQ(f->kind, net::FETCH_RANGE_GET);
    // With progress_base at start, the last report is the range's share of the whole file. For
    // example, the middle quarter ends at (500000 − 250000) / 1000003, just under 0.25.
    f->progress_base = c.start;
    // Cleared before Start: the fetcher then fails with FETCH_ERROR_NO_RANGE and sends no request.
    if (c.clear_range_supported) f->range_supported = false;
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.range_supported, c.range_supported_after);
    // When the flag was cleared before Start, position is left unchecked.
    if (!c.clear_range_supported) {
      EXPECT_EQ(r.position, c.written_to);
    }
    EXPECT_EQ(server_->RequestCount("/range/data.bin"), c.requests);
    if (c.requests) {
      std::vector<testserver::SeenRequest> seen = server_->Requests("/range/data.bin");
      ASSERT_EQ(seen.size(), 1u);
      // The Range header's end is inclusive: start 250000 and end 500000 are sent as
      // bytes=250000-499999.
      EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(c.start) + "-" + std::to_string(c.end - 1));
    }
    if (c.target_exists) {
      std::string expect = filler;
      // Expected content: filler everywhere, with [start, written_to) taken from the served data.
      // In the early-stream-end case that is 250000 up to 250000 + 100000 = 350000.
      if (c.written_to > c.start) expect.replace(c.start, c.written_to - c.start, data, c.start, c.written_to - c.start);
      EXPECT_TRUE(ReadBytes(target) == expect) << "bytes outside [start, written_to) changed";
    }
    if (c.ok && c.end > c.start) {
      ASSERT_FALSE(r.progress.empty());
      EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
      EXPECT_FLOAT_EQ(r.progress.back(), float(c.end - c.start) / float(size)) << "the share of this range";
    }
    if (!c.ok) {
      // A failed range never reaches its full share in progress.
      for (float p : r.progress) EXPECT_LT(p, float(c.end - c.start) / float(size));
    }
  }
}

// A 206 is only taken when its Content-Range names the bytes asked for, of
// a file of the expected size: otherwise foreign bytes would land at the
// segment's offsets.
TEST_F(FetcherTest, RangedAnswersMustBeTheBytesAskedForOfTheExpectedFile) {
  const uint32_t size = 400000;
  std::string data = Pattern(size, 17);
  ASSERT_TRUE(server_->WriteFile("range/checked.bin", data));
  const std::string filler(size, '\xEE');
  struct Case {
    const char* name;
    const char* rule;
    // 0 means the owner gives no expected file size, so only the range itself is checked against
    // the Content-Range.
    uint32_t expected_total;
    bool ok;
  } cases[] = {
      {"as asked, total known", "{}", size, true},
      {"as asked, total not given by the owner", "{}", 0, true},
      {"no Content-Range", R"({"content_range": ""})", size, false},
      {"starts elsewhere", R"({"content_range": "bytes 0-299999/400000"})", size, false},
      {"file of another size", R"({"content_range": "bytes 100000-399999/500000"})", size, false},
      {"unknown total", R"({"content_range": "bytes 100000-399999/*"})", size, false},
      {"not bytes", R"({"content_range": "items 100000-399999/400000"})", size, false},
      {"garbage", R"({"content_range": "bytes x-y/z"})", size, false},
      {"more than the body", R"({"content_range": "bytes 100000-399999999/400000000"})", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->SetRule("/range/checked.bin", c.rule));
    std::wstring target = Scratch("checked.bin");
    ASSERT_TRUE(WriteBytes(target, filler));
    Recorder r;
    scoped_refptr<URLFetcher> f(
        CreateFetcher(FetchRequest(server_->Url("/range/checked.bin"), target, 100000, 200000), &r));
    f->expected_total = c.expected_total;
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
    EXPECT_EQ(r.error_code, c.ok ? 0 : int(net::FETCH_ERROR_WRONG_RANGE));
    // A refused Content-Range does not mark the server as ignoring ranges; only
    // FETCH_ERROR_NO_RANGE cases do that.
    EXPECT_TRUE(r.range_supported) << "the server does answer ranges";
    std::string expect = filler;
    // Only an accepted answer copies bytes 100000 to 199999 of the data into the filler.
    if (c.ok) expect.replace(100000, 100000, data, 100000, 100000);
    EXPECT_TRUE(ReadBytes(target) == expect) << "a refused answer writes nothing";
  }
}

// The single stream takes a body of the expected size only.
TEST_F(FetcherTest, FileGetOfAnotherLengthThanExpectedWritesNothing) {
  const uint32_t expected = 300000;
  struct Case {
    const char* name;
    uint32_t served;
    bool ok;
  } cases[] = {{"expected size", expected, true}, {"longer", expected + 1, false}, {"shorter", expected - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->WriteFile("file/sized.bin", Pattern(c.served, 19)));
    std::wstring target = Scratch("sized.bin");
    // Deleted first, so a target left by an earlier case cannot satisfy the size check below.
    DeleteFileW(target.c_str());
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/file/sized.bin"), target), &r));
    // With expected_total set on a file GET, the served size must match exactly; one byte more or
    // one byte less fails with FETCH_ERROR_WRONG_SIZE.
    f->expected_total = expected;
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
    EXPECT_EQ(r.error_code, c.ok ? 0 : int(net::FETCH_ERROR_WRONG_SIZE));
    // A refused body leaves the target empty or absent.
    EXPECT_EQ(ReadBytes(target).size(), c.ok ? size_t(expected) : size_t(0));
  }
}

// ---- kind 3 and kind 4 --------------------------------------------------------

TEST_F(FetcherTest, OpenOnlySucceedsWhenTheUrlOpens) {
  ASSERT_TRUE(server_->WriteFile("open/here.txt", "x"));
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {server_->Url("/open/here.txt"), true},
      {server_->Url("/open/absent.txt"), true},  // an answer, even 404, is an open URL
      {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Recorder r;
    // FETCH_OPEN_ONLY only reports whether the URL could be opened; no body is checked.
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(c.url, net::FETCH_OPEN_ONLY), &r));
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
  }
}

TEST_F(FetcherTest, RangeProbeRecordsTheLength) {
  ASSERT_TRUE(server_->WriteFile("probe/data.bin", Pattern(123457, 5)));
  struct Case {
    const char* name;
    const char* rule;
    bool clear_range_supported;
    bool ok;
    int code;
    uint32_t length;
    int requests;
  } cases[] = {
      {"ranged answer", "{}", false, true, 0, 123457, 1},
      // Only a whole answer says that ranges are not served; a server error
      // says nothing about them.
      {"whole file instead of a range", R"({"ignore_range": true})", false, false, net::FETCH_ERROR_NO_RANGE, 0, 1},
      {"server error", R"({"status": 503})", false, false, 0, 0, 1},
      {"no content length", R"({"omit_length": true})", false, false, net::FETCH_ERROR_NO_LENGTH, 0, 1},
      {"server known to ignore ranges", "{}", true, false, net::FETCH_ERROR_NO_RANGE, 0, 0},
      // The 206 must say it holds the bytes from 0 that it carries.
      {"no Content-Range", R"({"content_range": ""})", false, false, net::FETCH_ERROR_WRONG_RANGE, 0, 1},
      {"range from elsewhere", R"({"content_range": "bytes 5-123461/200000"})", false, false,
       net::FETCH_ERROR_WRONG_RANGE, 0, 1},
      {"length unlike the range", R"({"content_range": "bytes 0-99/123457"})", false, false,
       net::FETCH_ERROR_WRONG_RANGE, 0, 1},
      {"unknown total", R"({"content_range": "bytes 0-123456/*"})", false, false, net::FETCH_ERROR_WRONG_RANGE, 0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->SetRule("/probe/data.bin", c.rule));
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/probe/data.bin"), net::FETCH_RANGE_PROBE), &r));
    // Clearing the flag makes the probe fail without a request, as in the ranged GET.
    if (c.clear_range_supported) f->range_supported = false;
    // Taken before Start, so the measured answer delay must be no more than the time elapsed since
    // here.
    const DWORD started = timeGetTime();
    RunAndRelease(&f, &r);
    EXPECT_EQ(r.succeeded, c.ok);
    // How long the request took to its answer is known for an answer that was taken.
    EXPECT_EQ(r.answered, c.ok);
    if (r.answered) {
      EXPECT_LE(r.answer_ms, timeGetTime() - started);
    }
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.content_length, c.length);
    // The probe never changes the flag: it stays true even after a whole answer, and stays false
    // when cleared.
    EXPECT_EQ(r.range_supported, !c.clear_range_supported) << "only a ranged GET clears it";
    EXPECT_EQ(server_->RequestCount("/probe/data.bin"), c.requests);
    if (c.requests) {
      // The probe asks only for the first byte.
      EXPECT_EQ(server_->Requests("/probe/data.bin")[0].range, "bytes=0-0");
    }
  }
}

// The package requests (file GET, ranged GET, range probe) leave nothing in
// the user's WinINet cache, even when the server allows it; the memory GET,
// as before, does (which shows the check sees an entry when there is one).
// The user's cookie store is the user's to write: package requests neither
// send what it holds nor keep what a server sets (and looking it up cost
// each request a millisecond or two under Wine); the download-information
// query still does both.
TEST_F(FetcherTest, PackageRequestsTakeNoCookies) {
  const std::string data = Pattern(300000, 10);
  const std::wstring target = Scratch("cookieless.bin");
  ASSERT_TRUE(server_->WriteFile("cookie/data.bin", data));
  const std::string url = server_->Url("/cookie/data.bin");
  struct Case {
    const char* name;
    int kind;
    bool cookies;
  } cases[] = {
      {"file GET", net::FETCH_FILE_GET, false},
      {"ranged GET", net::FETCH_RANGE_GET, false},
      {"range probe", net::FETCH_RANGE_PROBE, false},
      {"memory GET", net::FETCH_MEMORY_GET, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    // The cookie name carries the kind, so a cookie kept by one case cannot be mistaken for
    // another case's.
    const std::string taken = "taken" + std::to_string(c.kind);
    // Makes the server set the per-kind cookie on its answer.
    ASSERT_TRUE(server_->SetRule("/cookie/data.bin", "{\"headers\": {\"Set-Cookie\": \"" + taken + "=1; Path=/\"}}"));
    // Puts held=yes into the user's store for this URL before the request, so the request header
    // shows whether the store was read.
    ASSERT_TRUE(InternetSetCookieA(url.c_str(), "held", "yes"));
    Recorder r;
    ASSERT_NO_FATAL_FAILURE(FetchAs(c.kind, url, target, data.size(), &r));
    ASSERT_TRUE(r.succeeded);
    std::vector<testserver::SeenRequest> seen = server_->Requests("/cookie/data.bin");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("Cookie").find("held=yes") != std::string::npos, c.cookies) << seen[0].Header("Cookie");
    char jar[512] = {};
    DWORD size = sizeof jar;
    // True only if the store now holds the cookie the server set with value 1.
    const bool kept = InternetGetCookieA(url.c_str(), taken.c_str(), jar, &size) && strstr(jar, "1");
    EXPECT_EQ(kept, c.cookies) << jar;
    // Both cookies are given a past expiry date, which removes them so the next case starts with
    // an empty store.
    InternetSetCookieA(url.c_str(), "held", "yes; expires=Sat, 01-Jan-2000 00:00:00 GMT");
    InternetSetCookieA(url.c_str(), taken.c_str(), "1; expires=Sat, 01-Jan-2000 00:00:00 GMT");
  }
}

TEST_F(FetcherTest, PackageRequestsLeaveNothingInTheUserCache) {
  const std::string data = Pattern(300000, 9);
  const std::wstring target = Scratch("uncached.bin");
  struct Case {
    const char* name;
    int kind;
    bool cached;
  } cases[] = {
      {"file GET", net::FETCH_FILE_GET, false},
      {"ranged GET", net::FETCH_RANGE_GET, false},
      {"range probe", net::FETCH_RANGE_PROBE, false},
      {"memory GET", net::FETCH_MEMORY_GET, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path of its own, never asked for before in this Wine profile.
    const std::string path = "/cache/" + std::to_string(c.kind) + "-" + std::to_string(GetTickCount()) + ".bin";
    ASSERT_TRUE(server_->WriteFile(path.substr(1), data));
    // The rule lets the server allow caching of the answer, so an absent entry is down to the
    // fetcher.
    ASSERT_TRUE(server_->SetRule(path, R"({"cacheable": true})"));
    const std::string url = server_->Url(path);
    Recorder r;
    ASSERT_NO_FATAL_FAILURE(FetchAs(c.kind, url, target, data.size(), &r));
    ASSERT_TRUE(r.succeeded);
    DWORD size = 0;
    // With a null buffer and zero size the call fails whether or not an entry exists:
    // ERROR_INSUFFICIENT_BUFFER means an entry is there, ERROR_FILE_NOT_FOUND means none. So only
    // the error code is telling.
    const BOOL found = GetUrlCacheEntryInfoA(url.c_str(), nullptr, &size);
    const DWORD error = GetLastError();
    EXPECT_EQ(!found && error == ERROR_FILE_NOT_FOUND, !c.cached) << "error " << error;
    // The memory GET's entry is removed so the user's cache is left as it was.
    if (c.cached) DeleteUrlCacheEntryA(url.c_str());
  }
}

// ---- kind 5 and unknown kinds ----------------------------------------------------

TEST_F(FetcherTest, PostSendsTheBodyOverHttp10) {
  // The credentials come from the settings, with the built-in defaults. (A
  // server would see them only after a challenge, which Wine's WinINet does
  // not answer, so they are not observed here.)
  EXPECT_EQ(net::Settings().post_user, L"");
  EXPECT_EQ(net::Settings().post_password, L"guestpass");
  // The length is passed explicitly so the zero byte stays in the body instead of ending the
  // string.
  const std::string body("name=value&bin=\x01\x00\xff", 17);
  Recorder r;
  // The URL is not used by the POST: host, port and path come from the post_ fields set below.
  scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest("unused", net::FETCH_POST), &r));
  f->post_server = L"127.0.0.1";
  f->post_port = INTERNET_PORT(server_->port());
  f->post_object = L"/post/in?batch=1";
  f->post_body = body;
  RunAndRelease(&f, &r);
  EXPECT_TRUE(r.succeeded);
  std::vector<testserver::SeenRequest> seen = server_->Requests("/post/in");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].version, "HTTP/1.0");
  // The query string set in post_object reaches the server as a separate query.
  EXPECT_EQ(seen[0].query, "batch=1");
  EXPECT_TRUE(seen[0].body == body) << "the body goes out byte for byte";
}

TEST_F(FetcherTest, PostToNowhereAndUnknownKindsFail) {
  Recorder post;
  scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest("unused", net::FETCH_POST), &post));
  f->post_server = L"127.0.0.1";
  // Nothing listens on this port, so the POST fails to connect.
  f->post_port = INTERNET_PORT(ClosedPort());
  f->post_object = L"/x";
  f->post_body = "a=b";
  RunAndRelease(&f, &post);
  EXPECT_FALSE(post.succeeded);

  ASSERT_TRUE(server_->WriteFile("kind/x.txt", "x"));
  // Kinds outside the known range must fail; the RequestCount check below shows that they send no
  // request at all.
  for (int kind : {-1, 6, 99}) {
    Recorder r;
    scoped_refptr<URLFetcher> g(CreateFetcher(FetchRequest(server_->Url("/kind/x.txt"), kind), &r));
    RunAndRelease(&g, &r);
    EXPECT_FALSE(r.succeeded) << kind;
  }
  EXPECT_EQ(server_->RequestCount("/kind/x.txt"), 0);
}

// ---- cancellation, notifications, the IO thread going away ------------------------

class StalledFetch : public FetcherTest {
 protected:
  void SetUp() override {
    FetcherTest::SetUp();
    // A 3,000,000 byte pattern and a zero-filled target of the same size, so a ranged fetch of the
    // whole file has somewhere to write.
    data_ = Pattern(kSize, 21);
    ASSERT_TRUE(server_->WriteFile("stall/data.bin", data_));
    target_ = Scratch("stalled.bin");
    ASSERT_TRUE(WriteBytes(target_, std::string(kSize, '\0')));
  }
  void TearDown() override {
    // Any held answer is released first, so a stalled transfer can end and the fixture's leak
    // check can pass.
    server_->Release();
    FetcherTest::TearDown();
  }
  // A ranged fetch of the whole file whose answer stops after `stall_after`
  // bytes until released; returns once the server holds it.
  scoped_refptr<URLFetcher> StartStalled(Recorder* r, uint32_t stall_after = 100000) {
    // Sets the stall rule before the fetcher starts, so its very first answer is held.
    EXPECT_TRUE(server_->SetRule("/stall/data.bin", "{\"stall_after\": " + std::to_string(stall_after) + "}"));
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/stall/data.bin"), target_, 0, kSize), r));
    f->Start();
    // Returns only once the server reports exactly one held answer on the path.
    EXPECT_TRUE(RunUntil([&] { return server_->StalledCount("/stall/data.bin") == 1; })) << "never stalled";
    return f;
  }

  static constexpr uint32_t kSize = 3000000;
  std::string data_;
  std::wstring target_;
};

// The owner moves a running transfer's end down: the transfer ends there,
// successfully, and writes nothing at or past it, unless it has already
// taken bytes there (then it keeps its end).
TEST_F(StalledFetch, ShortenedRangeEndsAtItsNewEnd) {
  // A whole number of reads: WinINet under Wine fills a read's buffer
  // before it returns.
  const uint32_t kHeld = 256 * 1024;
  struct Case {
    const char* name;
    uint32_t new_end;
    bool taken;
    uint32_t ends_at;
  } cases[] = {
      {"above what it has", 2000000, true, 2000000},
      {"just where it is", kHeld, true, kHeld},
      {"below what it has", kHeld - 1, false, kSize},
      {"past its end", kSize + 10, true, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(WriteBytes(target_, std::string(kSize, '\0')));
    Recorder r;
    scoped_refptr<URLFetcher> f = StartStalled(&r, kHeld);
    // Waits until exactly kHeld bytes have been written, so the new end is judged against a known
    // position.
    ASSERT_TRUE(RunUntil([&] { return f->Reached() == kHeld; })) << "the bytes before the stall never came";
    EXPECT_EQ(f->ShortenRange(c.new_end), c.taken);
    // The answer is let go only after the new end is set, so the rest of the stream meets the new
    // end.
    ASSERT_TRUE(server_->Release("/stall/data.bin"));
    ASSERT_TRUE(RunUntil([&] { return r.completions > 0; })) << "no completion";
    f = nullptr;
    EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
    EXPECT_EQ(r.completions, 1);
    EXPECT_TRUE(r.succeeded);
    EXPECT_EQ(r.position, c.ends_at);
    // The range end reported at completion equals where the transfer stopped.
    EXPECT_EQ(r.range_end, c.ends_at);
    std::string expect(kSize, '\0');
    expect.replace(0, c.ends_at, data_, 0, c.ends_at);
    EXPECT_TRUE(ReadBytes(target_) == expect) << "bytes past the end were written";
    ASSERT_FALSE(r.progress.empty());
    EXPECT_FLOAT_EQ(r.progress.back(), float(c.ends_at) / float(kSize));
    std::vector<testserver::SeenRequest> seen = server_->Requests("/stall/data.bin");
    ASSERT_EQ(seen.size(), 1u);
    // The request sent at Start stays as it was: shortening changes where the fetcher stops, not
    // what it asked for.
    EXPECT_EQ(seen[0].range, "bytes=0-" + std::to_string(kSize - 1)) << "a bounded range";
  }
}

// The owner judges a running transfer by its pace: where it is, how far the
// read under way will take it whatever happens, and when it moved.
TEST_F(StalledFetch, PaceShowsTheReadUnderWayAndWhenTheAnswerCame) {
  const uint32_t kHeld = 256 * 1024;
  {
    // A fetcher that was never started has no answer yet: Pace says not answered, and AnswerDelay
    // returns false.
    Recorder idle;
    scoped_refptr<URLFetcher> g(CreateFetcher(FetchRequest(server_->Url("/stall/data.bin"), target_, 0, kSize), &idle));
    DWORD ms = 0;
    EXPECT_FALSE(g->Pace().answered);
    EXPECT_FALSE(g->AnswerDelay(&ms));
  }
  Recorder r;
  const DWORD started = timeGetTime();
  scoped_refptr<URLFetcher> f = StartStalled(&r, kHeld);
  ASSERT_TRUE(RunUntil([&] { return f->Reached() == kHeld; })) << "the bytes before the stall never came";
  const DWORD now = timeGetTime();
  const URLFetcher::RangePace pace = f->Pace();
  EXPECT_TRUE(pace.answered);
  EXPECT_EQ(pace.reached, kHeld);
  // reading_to is where the read under way will end. It must lie past kHeld but no more than one
  // buffer, at most kHeld, further on.
  EXPECT_GT(pace.reading_to, kHeld) << "the next read waits for bytes past the stall";
  EXPECT_LE(pace.reading_to, 2 * kHeld) << "at most a whole buffer";
  // Unsigned differences from the start tick: the answer came after Start and no later than now,
  // and the last move came after the answer and no later than now.
  EXPECT_LE(pace.answered_tick - started, now - started);
  EXPECT_LE(pace.reached_tick - pace.answered_tick, now - pace.answered_tick);
  DWORD delay = 0;
  ASSERT_TRUE(f->AnswerDelay(&delay));
  EXPECT_LE(delay, now - started);
  // A new end below the read under way leaves that read as it is.
  EXPECT_TRUE(f->ShortenRange(kHeld + 1000));
  // reading_to is unchanged after the shortening.
  EXPECT_EQ(f->Pace().reading_to, pace.reading_to);
  ASSERT_TRUE(server_->Release("/stall/data.bin"));
  ASSERT_TRUE(RunUntil([&] { return r.completions > 0; })) << "no completion";
  EXPECT_TRUE(r.succeeded);
  // The transfer ends exactly at the new end, kHeld + 1000 bytes.
  EXPECT_EQ(r.position, kHeld + 1000);
  EXPECT_EQ(f->Pace().reached, kHeld + 1000);
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
}

TEST_F(StalledFetch, CancelStopsAllCallbacksAndReleasesEveryReference) {
  Recorder r;
  scoped_refptr<URLFetcher> f = StartStalled(&r);
  size_t progress_before = r.progress.size();
  // Cancel is called while the server still holds the answer.
  f->Cancel();
  // The delegate is cleared at once, before the transfer routine has ended.
  EXPECT_EQ(f->delegate.load(), nullptr);
  EXPECT_TRUE(f->cancelled);
  HANDLE done = nullptr;
  // done_event is duplicated so it can still be waited on after the fetcher, and its own handle,
  // are gone.
  DuplicateHandle(GetCurrentProcess(), f->done_event, GetCurrentProcess(), &done, 0, FALSE, DUPLICATE_SAME_ACCESS);
  // The server still holds the answer: the transfer that waits for it holds
  // no handle of the file, which another may take at once.
  HANDLE file = CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << "the cancelled transfer still holds the file";
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Only after the release can the waiting read finish, letting the routine end and drop its
  // reference.
  ASSERT_TRUE(server_->Release("/stall/data.bin"));
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; })) << "references left";
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0) << "the transfer routine had not ended";
  CloseHandle(done);
  EXPECT_EQ(r.completions, 0);
  // Not even progress reports from before the stall that were still queued arrive after Cancel.
  EXPECT_EQ(r.progress.size(), progress_before);
}

TEST_F(StalledFetch, CancelAfterTheTransferEndedStillSilencesQueuedCallbacks) {
  // The UI loop does not run while the transfer completes: its progress and
  // completion closures wait in the queue when Cancel comes.
  Recorder r;
  // No stall rule is set, so the whole file is served at once.
  scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/stall/data.bin"), target_, 0, kSize), &r));
  f->progress_base = 0;
  f->Start();
  // Waits on done_event directly without running the UI loop, so the progress and completion
  // closures stay queued.
  ASSERT_EQ(WaitForSingleObject(f->done_event, 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(f->succeeded);
  f->Cancel();
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
  EXPECT_EQ(r.completions, 0);
  EXPECT_TRUE(r.progress.empty());
  // Cancel silences callbacks but does not undo the bytes already written: the target holds the
  // whole file.
  EXPECT_TRUE(ReadBytes(target_) == data_);
}

TEST_F(StalledFetch, CancelNotificationActsLikeCancel) {
  Recorder r;
  scoped_refptr<URLFetcher> f = StartStalled(&r);
  // Registration and Notify use the same source value, so the notification reaches this fetcher.
  const uintptr_t source = 0x5eed;
  // Baseline count of cancel observers, used to prove the fetcher's registration is removed again.
  int observers = base::GetNotificationService()->ObserverCount(base::NOTIFICATION_CANCEL);
  f->registrations.Add(f.get(), base::NOTIFICATION_CANCEL, source);
  // A notification of any other type leaves the delegate and the cancelled flag as they were.
  f->Observe(base::NOTIFICATION_CANCEL + 1, source, nullptr);  // other types do nothing
  EXPECT_EQ(f->delegate.load(), &r);
  EXPECT_FALSE(f->cancelled);
  base::GetNotificationService()->Notify(base::NOTIFICATION_CANCEL, source, nullptr);
  EXPECT_EQ(f->delegate.load(), nullptr);
  EXPECT_TRUE(f->cancelled);
  // Cancelling clears the fetcher's registrations, so the observer count is back at the baseline.
  EXPECT_EQ(base::GetNotificationService()->ObserverCount(base::NOTIFICATION_CANCEL), observers)
      << "registrations cleared";
  ASSERT_TRUE(server_->Release("/stall/data.bin"));
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
  EXPECT_EQ(r.completions, 0);
}

TEST_F(StalledFetch, StoppingTheIoThreadWaitsForTheTransferThenReportsIt) {
  // Registered on the IO loop before the fetcher, this lets the stalled
  // answer go on at the moment the loop goes away: the transfer is still
  // running when the fetcher learns of it.
  struct Releaser : base::MessageLoop::DestructionObserver {
    testserver::TestServer* server;
    bool called = false;
    void OnLoopDestroying() override {
      called = true;
      server->Release("/stall/data.bin");
    }
  } releaser;
  releaser.server = server_;
  // The destruction observer is added on the IO thread itself, through a posted closure, before
  // StartStalled creates the fetcher.
  base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([&] {
                       base::MessageLoop::Current()->AddDestructionObserver(&releaser);
                     }));
  Recorder r;
  scoped_refptr<URLFetcher> f = StartStalled(&r);
  // Stop returns only after the IO loop is gone, so the checks below see the state after
  // destruction.
  base::IoThread()->Stop();
  base::RegisterThreadLoop(base::THREAD_IO, nullptr);
  EXPECT_TRUE(releaser.called);
  // The transfer routine had already ended by the time Stop returned.
  EXPECT_EQ(WaitForSingleObject(f->done_event, 0), WAIT_OBJECT_0) << "the IO thread ended before the transfer";
  // The loop going away marks the fetcher cancelled, yet unlike Cancel its completion is still
  // reported below, once and on the UI thread.
  EXPECT_TRUE(f->cancelled);
  EXPECT_TRUE(RunUntil([&] { return r.completions > 0; }));
  EXPECT_EQ(r.completions, 1);
  EXPECT_EQ(r.complete_thread, GetCurrentThreadId());
  f = nullptr;
  EXPECT_TRUE(RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; }));
}

// ---- log lines ------------------------------------------------------------------

TEST_F(FetcherTest, LogLinesFollowTheirDebugRules) {
  std::string dir_linux = testserver::BinaryDir() + "/tests/net/scratch-log";
  std::wstring dir = WinePath(dir_linux);
  CreateDirectoryW(dir.c_str(), nullptr);
  // Old log files are removed so every count below starts from zero.
  DeleteFileW((dir + L"\\0.log").c_str());
  DeleteFileW((dir + L"\\1.log").c_str());
  simlog::GetLog().Start(3, Narrow(dir));
  auto log_text = [&] { return ReadBytes(dir + L"\\0.log"); };
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    // Counts matches starting one byte after each hit, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string ended_early = "****\xca\xfd\xbe\xdd\xc3\xbb\xcf\xc2\xd4\xd8\xcd\xea\xa3\xac";  // ****数据没下载完，
  const std::string read_failed = "InternetReadFile\xca\xa7\xb0\xdc, error_code=";  // InternetReadFile失败

  uint32_t size = 400000;
  ASSERT_TRUE(server_->WriteFile("log/data.bin", Pattern(size, 9)));
  std::wstring target = Scratch("log.bin");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  // A ranged GET of the whole file whose answer closes after 1000 bytes, so the transfer must
  // fail.
  auto early_end = [&] {
    ASSERT_TRUE(server_->SetRule("/log/data.bin", R"({"close_after": 1000})"));
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/log/data.bin"), target, 0, size), &r));
    RunAndRelease(&f, &r);
    EXPECT_FALSE(r.succeeded);
  };

  simlog::SetDebugMode(true);
  early_end();
  // The early-end line is found by the source tag the log writes with it, and then by its text
  // below.
  EXPECT_TRUE(RunUntil([&] { return count(log_text(), "url_fetcher.cc(432)") == 1; }))
      << "debug mode writes the early end, with its line:\n" << log_text();
  EXPECT_EQ(count(log_text(), ended_early), 1u);

  // Always written, debug or not: a failed read. The server cuts the
  // connection with a reset while the fetcher waits for more bytes; a reset
  // that comes before the read starts reads as a plain end under Wine, so a
  // few attempts may be needed to see the error.
  simlog::SetDebugMode(false);
  bool read_error_logged = false;
  // Up to ten attempts; the loop stops at the first attempt whose read failure was logged.
  for (int attempt = 0; attempt < 10 && !read_error_logged; ++attempt) {
    // Holds the answer after 1000 bytes, then resets the connection at that point when released.
    ASSERT_TRUE(server_->SetRule("/log/data.bin", R"({"stall_after": 1000, "reset_after": 1000})"));
    Recorder r;
    scoped_refptr<URLFetcher> f(CreateFetcher(FetchRequest(server_->Url("/log/data.bin"), target, 0, size), &r));
    f->Start();
    ASSERT_TRUE(RunUntil([&] { return server_->StalledCount("/log/data.bin") == 1; }));
    // Its read waits for the bytes the server holds back.
    ASSERT_TRUE(RunUntil([&] {
      const URLFetcher::RangePace pace = f->Pace();
      // A read whose end lies past the bytes already written is blocked on the bytes the server
      // holds back, so releasing now resets the connection during that read.
      return pace.answered && pace.reading_to > pace.reached;
    }));
    ASSERT_TRUE(server_->Release("/log/data.bin"));
    EXPECT_TRUE(RunUntil([&] { return r.completions > 0; }));
    EXPECT_FALSE(r.succeeded);
    f = nullptr;
    std::string marker = "marker after reset " + std::to_string(attempt);
    // An always-written marker; the count below is taken only once the marker is in the file, so
    // it covers every line logged before it.
    SIMLOG_ALWAYS("test", "%s", marker.c_str());
    EXPECT_TRUE(RunUntil([&] { return count(log_text(), marker) == 1; }));
    read_error_logged = count(log_text(), read_failed) == 1;
  }
  EXPECT_TRUE(read_error_logged) << log_text();

  early_end();
  SIMLOG_ALWAYS("test", "marker after the second early end");
  EXPECT_TRUE(RunUntil([&] { return count(log_text(), "marker after the second early end") == 1; }));
  // The count is still the single line from the debug-mode run.
  EXPECT_EQ(count(log_text(), ended_early), 1u) << "without debug mode the early end is not written";
  // "设定超时时间失败": setting the timeouts failed
  EXPECT_EQ(count(log_text(), "\xc9\xe8\xb6\xa8\xb3\xac\xca\xb1\xca\xb1\xbc\xe4\xca\xa7\xb0\xdc"), 0u)
      << "every timeout option was accepted";
}

}  // namespace
