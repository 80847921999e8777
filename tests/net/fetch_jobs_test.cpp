/*
 * Starts transfers through net::ProgramTransport against the shared test server and checks what
 * reaches their owner and the disk. Owner builds the TransferCallbacks for each transfer and
 * records every progress, move and end call with its transfer index. It also notes any call that
 * arrives on a thread other than the one that built it. JobTest, built on ThreadedTest, resets the
 * server and snapshots URLFetcher::LiveCount in SetUp. TearDown waits for the count to come back,
 * so a fetcher left alive fails the test. Tests wait for ends with RunUntil, and ListedRanges
 * stands in for a RangeSource whose calls can be inspected afterwards.
 */
#include <winsock2.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "net/fetch_jobs.h"
#include "net/transport.h"
#include "tests/net/net_test_util.h"

namespace {

using net::URLFetcher;
using namespace nettest;
using testserver::WinePath;

// The owner of the transfers: records every callback and the thread it came on.
struct Owner {
  // Pairs the index given to For with the end that transfer reported.
  struct Ended {
    int index;
    net::TransferEnd end;
  };
  std::vector<Ended> ends;
  std::vector<float> progress;
  std::vector<uint64_t> positions;
  // The ranges a transfer went on with, and how many progress reports had
  // come before each.
  std::vector<std::pair<uint64_t, uint64_t>> moves;
  // progressBeforeMove[m] is the number of positions recorded when move m arrived, so positions
  // from that index on belong to move m's range.
  std::vector<size_t> progressBeforeMove;
  std::map<int, float> last;  // each transfer's latest share
  // Captured when the Owner is constructed, so an Owner must be built on the thread that later
  // runs the callbacks.
  DWORD ui_thread = GetCurrentThreadId();
  bool off_ui = false;

  // Each callback captures this, so the Owner must outlive every transfer started with them.
  // progress and done tag their calls with index; moved does not.
  net::TransferCallbacks For(int index) {
    net::TransferCallbacks callbacks;
    callbacks.progress = [this, index](float p, uint64_t at) {
      Note();
      progress.push_back(p);
      positions.push_back(at);
      last[index] = p;
    };
    callbacks.done = [this, index](const net::TransferEnd& end) {
      Note();
      ends.push_back({index, end});
    };
    callbacks.moved = [this](uint64_t start, uint64_t end) {
      Note();
      moves.push_back({start, end});
      progressBeforeMove.push_back(positions.size());
    };
    return callbacks;
  }
  void Note() {
    if (GetCurrentThreadId() != ui_thread) off_ui = true;
  }
  // Counts only ends and progress reports; moves are left out.
  size_t calls() const { return ends.size() + progress.size(); }
};

// start and end bound a half-open range. For example 0 and 750000 are asked for as bytes=0-749999,
// as the four-range test shows.
net::TransferRequest Range(const std::string& url, const std::wstring& path, uint64_t start, uint64_t end) {
  net::TransferRequest r;
  r.kind = net::TransferKind::kRange;
  r.url = url;
  r.path = path;
  r.start = start;
  r.end = end;
  return r;
}

// Sets only kind, URL and optional path; every other field keeps TransferRequest's defaults.
net::TransferRequest Of(net::TransferKind kind, const std::string& url, const std::wstring& path = L"") {
  net::TransferRequest r;
  r.kind = kind;
  r.url = url;
  r.path = path;
  return r;
}

// Hands out its ranges in order to whoever asks; asked on the transfers'
// threads.
struct ListedRanges : net::RangeSource {
  explicit ListedRanges(std::vector<std::pair<uint64_t, uint64_t>> ranges) : left(ranges.begin(), ranges.end()) {}
  // Records the offset of every call, including ones that find nothing left, then hands out the
  // next pair in list order. The double argument is ignored.
  bool Next(uint64_t at, double, uint64_t* start, uint64_t* end) override {
    std::lock_guard<std::mutex> hold(lock);
    askedAt.push_back(at);
    if (left.empty()) return false;
    *start = left.front().first;
    *end = left.front().second;
    left.pop_front();
    return true;
  }
  // Returns a copy taken under the lock, so the test can read it while transfers might still call
  // Next.
  std::vector<uint64_t> Asked() {
    std::lock_guard<std::mutex> hold(lock);
    return askedAt;
  }
  std::mutex lock;
  std::deque<std::pair<uint64_t, uint64_t>> left;
  std::vector<uint64_t> askedAt;
};

class JobTest : public ThreadedTest {
 protected:
  void SetUp() override {
    ThreadedTest::SetUp();
    server_ = SharedServer();
    ASSERT_TRUE(server_->Reset());
    live_at_start_ = URLFetcher::LiveCount();
    scratch_ = WinePath(testserver::BinaryDir() + "/tests/net/scratch-jobs");
    CreateDirectoryW(scratch_.c_str(), nullptr);
  }
  void TearDown() override {
    ThreadedTest::TearDown();
    // Fetchers may go away after the last callback, so TearDown polls up to 5000 one-millisecond
    // sleeps before checking the count.
    for (int i = 0; i < 5000 && URLFetcher::LiveCount() != live_at_start_; ++i) Sleep(1);
    EXPECT_EQ(URLFetcher::LiveCount(), live_at_start_) << "a fetcher was never released";
  }
  std::wstring Scratch(const std::string& name) { return scratch_ + L"\\" + std::wstring(name.begin(), name.end()); }
  // Waits through RunUntil for the live fetcher count to drop back to its value at SetUp.
  bool AllFetchersGone() {
    return RunUntil([&] { return URLFetcher::LiveCount() == live_at_start_; });
  }

  testserver::TestServer* server_ = nullptr;
  long live_at_start_ = 0;
  std::wstring scratch_;
};

TEST_F(JobTest, FourRangesFillOnePreSizedFileInParallel) {
  // Not divisible by 4: the last range takes the remainder.
  const uint32_t size = 3000003;
  const std::string data = Pattern(size, 77);
  ASSERT_TRUE(server_->WriteFile("seg/package", data));
  const std::wstring target = Scratch("package");
  // The target is pre-sized with zeros so that each range writes in place at its own offset.
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));

  Owner owner;
  // 3000003 / 4 gives q = 750000, so the bounds are 0, 750000, 1500000, 2250000 and 3000003, and
  // the last range holds 750003 bytes.
  const uint32_t q = size / 4;
  const uint32_t bounds[5] = {0, q, 2 * q, 3 * q, size};
  std::vector<std::unique_ptr<net::Transfer>> jobs;
  for (int i = 0; i < 4; ++i)
    jobs.push_back(net::ProgramTransport()->Start(
        Range(server_->Url("/seg/package"), target, bounds[i], bounds[i + 1]), owner.For(i)));
  ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 4; }));

  EXPECT_TRUE(ReadBytes(target) == data) << "the file is not the server's";
  std::map<int, int> seen;
  for (const Owner::Ended& e : owner.ends) {
    ++seen[e.index];
    EXPECT_TRUE(e.end.succeeded);
    EXPECT_EQ(e.end.error, 0);
    // Each transfer ends at its own range's end.
    EXPECT_EQ(e.end.position, bounds[e.index + 1]) << "position";
  }
  EXPECT_EQ(seen.size(), 4u);
  // Summing each transfer's last share gives three times 750000/3000003 plus 750003/3000003, which
  // is 1.
  float sum = 0;
  for (auto& last : owner.last) sum += last.second;
  EXPECT_NEAR(sum, 1.0f, 1e-5f) << "the four shares make the whole file";
  EXPECT_FALSE(owner.off_ui);

  std::vector<std::string> ranges;
  for (const auto& r : server_->Requests("/seg/package")) ranges.push_back(r.range);
  // Requests can arrive in any order, so the Range headers are sorted as strings. That is why
  // 750000 sorts after 2250000 in the list.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-749999", "bytes=1500000-2249999", "bytes=2250000-3000002",
                                              "bytes=750000-1499999"}));
  // Destroying the four transfers must release every fetcher.
  jobs.clear();
  EXPECT_TRUE(AllFetchersGone());
}

TEST_F(JobTest, ARangeRetriedWithANewTransferContinuesWhereItStopped) {
  const uint32_t size = 1200000;
  const std::string data = Pattern(size, 5);
  ASSERT_TRUE(server_->WriteFile("retry/package", data));
  const std::wstring target = Scratch("retry-package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  // The first answer breaks off early; the next one is whole.
  ASSERT_TRUE(server_->SetRule("/retry/package", R"({"close_after": 300000, "times": 1})"));

  Owner owner;
  const uint32_t start = 200000, end = 1100000;
  std::unique_ptr<net::Transfer> job =
      net::ProgramTransport()->Start(Range(server_->Url("/retry/package"), target, start, end), owner.For(0));
  ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
  ASSERT_FALSE(owner.ends[0].end.succeeded);
  const uint64_t reached = owner.ends[0].end.position;
  // The first answer breaks off after 300000 bytes, so the range stops at 200000 + 300000 =
  // 500000.
  EXPECT_EQ(reached, start + 300000u);

  // The owner's retry: a new transfer from the position reached.
  job = net::ProgramTransport()->Start(Range(server_->Url("/retry/package"), target, reached, end), owner.For(1));
  ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 2; }));
  EXPECT_TRUE(owner.ends[1].end.succeeded);
  EXPECT_EQ(owner.ends[1].end.position, end);
  EXPECT_EQ(owner.positions.back(), end) << "progress names the offset reached";
  std::string expect(size, '\0');
  // Only [200000, 1100000) holds the server's bytes; everything else stays zero.
  expect.replace(start, end - start, data, start, end - start);
  EXPECT_TRUE(ReadBytes(target) == expect);
  std::vector<testserver::SeenRequest> seen = server_->Requests("/retry/package");
  ASSERT_EQ(seen.size(), 2u);
  // The retry asks for bytes=500000-1099999, the end bound minus one.
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(reached) + "-" + std::to_string(end - 1));
}

// A connection whose range is in goes straight on with the range its source
// gives, in the same transfer, each asked for as a bounded range; the owner
// hears of each move before any progress of the new range.
TEST_F(JobTest, RangeGoesOnWithTheRangesItsSourceGives) {
  const uint32_t size = 1000000;
  const std::string data = Pattern(size, 11);
  ASSERT_TRUE(server_->WriteFile("on/package", data));
  typedef std::vector<std::pair<uint64_t, uint64_t>> Ranges;
  struct Case {
    const char* name;
    bool source;
    Ranges more;  // what the source gives after the first range [100000, 300000)
  } cases[] = {
      {"no source", false, {}},
      {"a source with nothing left", true, {}},
      {"the next range and one further on", true, {{300000, 500000}, {800000, 900000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    const std::wstring target = Scratch("on-package");
    ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
    // A source is made in every case but attached only when c.source is set, so in the "no source"
    // case Asked stays empty.
    auto source = std::make_shared<ListedRanges>(c.more);
    net::TransferRequest request = Range(server_->Url("/on/package"), target, 100000, 300000);
    if (c.source) request.next = source;
    Owner owner;
    std::unique_ptr<net::Transfer> job = net::ProgramTransport()->Start(request, owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    // The transfer is dropped before the checks so that AllFetchersGone can see its fetcher go.
    job.reset();
    EXPECT_TRUE(AllFetchersGone());

    Ranges fetched{{100000, 300000}};
    fetched.insert(fetched.end(), c.more.begin(), c.more.end());
    EXPECT_TRUE(owner.ends[0].end.succeeded);
    // The last range ends at 300000 in the first two cases and at 900000 in the third.
    EXPECT_EQ(owner.ends[0].end.position, fetched.back().second) << "it ends where its last range ends";
    EXPECT_EQ(owner.moves, c.more);
    // Every report after a move lies in the range it moved to.
    for (size_t m = 0; m < owner.moves.size(); ++m) {
      // A move's reports run up to the index at which the next move came, or to the end of
      // positions for the last move.
      const size_t until = m + 1 < owner.moves.size() ? owner.progressBeforeMove[m + 1] : owner.positions.size();
      for (size_t i = owner.progressBeforeMove[m]; i < until; ++i) {
        // A report inside a moved range comes after at least one of its bytes, so its position is
        // past the range's start.
        EXPECT_GT(owner.positions[i], owner.moves[m].first);
        EXPECT_LE(owner.positions[i], owner.moves[m].second);
      }
    }
    // Next is asked after each range comes in. With two further ranges that makes three calls, and
    // the last call gets false.
    EXPECT_EQ(source->Asked().size(), c.source ? c.more.size() + 1 : 0u) << "asked once per range that came in";
    std::string expect(size, '\0');
    std::vector<std::string> asked;
    for (const auto& r : fetched) {
      expect.replace(size_t(r.first), size_t(r.second - r.first), data, size_t(r.first), size_t(r.second - r.first));
      asked.push_back("bytes=" + std::to_string(r.first) + "-" + std::to_string(r.second - 1));
    }
    // In the third case the gap from 500000 to 800000 stays zero.
    EXPECT_TRUE(ReadBytes(target) == expect) << "only the ranges given were written";
    std::vector<std::string> seen;
    for (const auto& r : server_->Requests("/on/package")) seen.push_back(r.range);
    EXPECT_EQ(seen, asked) << "one bounded request per range, in order";
  }
}

// A transfer cancelled while its range is held up takes nothing more from
// its source when the range comes in: a range it took would be nobody's.
TEST_F(JobTest, CancelledRangeTakesNoNextRange) {
  const uint32_t size = 600000;
  ASSERT_TRUE(server_->WriteFile("held/package", Pattern(size, 12)));
  // The server holds the answer back after 100000 bytes.
  ASSERT_TRUE(server_->SetRule("/held/package", R"({"stall_after": 100000})"));
  const std::wstring target = Scratch("held-package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  auto source = std::make_shared<ListedRanges>(std::vector<std::pair<uint64_t, uint64_t>>{{400000, 500000}});
  net::TransferRequest request = Range(server_->Url("/held/package"), target, 0, 300000);
  request.next = source;
  Owner owner;
  std::unique_ptr<net::Transfer> job = net::ProgramTransport()->Start(request, owner.For(0));
  // The cancel below must come while the range is held up, not before the request arrives.
  ASSERT_TRUE(RunUntil([&] { return server_->StalledCount("/held/package") == 1; })) << "never held up";
  // The cancel comes before Release, so when the rest of the range arrives the transfer is already
  // cancelled.
  job->Cancel();
  ASSERT_TRUE(server_->Release("/held/package"));
  job.reset();
  EXPECT_TRUE(AllFetchersGone());
  EXPECT_TRUE(source->Asked().empty());
  // The unused range stays in left, since Next was never called.
  EXPECT_EQ(source->left.size(), 1u) << "the next range is still there for another";
  EXPECT_EQ(server_->RequestCount("/held/package"), 1);
  // Neither the cancel nor the release may produce a progress or end call.
  EXPECT_EQ(owner.calls(), 0u);
}

TEST_F(JobTest, DestroyingATransferSilencesItEvenWhenItIsDone) {
  const uint32_t size = 2000000;
  ASSERT_TRUE(server_->WriteFile("gone/package", Pattern(size, 8)));
  const std::wstring target = Scratch("gone-package");
  ASSERT_TRUE(WriteBytes(target, std::string(size, '\0')));
  Owner owner;
  {
    std::unique_ptr<net::Transfer> job =
        net::ProgramTransport()->Start(Range(server_->Url("/gone/package"), target, 0, size), owner.For(0));
    // The UI loop does not run: progress and the end wait in its queue.
    bool all_in = false;
    // Polls Pace().reached for up to about a minute without running the UI loop.
    for (int i = 0; i < 60000 && !all_in; ++i) {
      all_in = job->Pace().reached == size;
      if (!all_in) Sleep(1);
    }
    ASSERT_TRUE(all_in) << "the transfer took every byte";
  }
  EXPECT_TRUE(AllFetchersGone());
  EXPECT_EQ(owner.calls(), 0u) << "a call reached the owner of a destroyed transfer";
}

TEST_F(JobTest, MemoryTransferBringsTheBodyOrFails) {
  ASSERT_TRUE(server_->WriteFile("url/info.json", "{\"url\":\"x\"}"));
  ASSERT_TRUE(server_->WriteFile("url/empty.json", ""));
  struct Case {
    const char* path;
    const char* rule;
    std::string expect;
  } cases[] = {
      {"/url/info.json", "{}", "{\"url\":\"x\"}"},
      {"/url/empty.json", "{}", ""},
      {"/url/info.json", R"({"status": 500})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(server_->SetRule(c.path, c.rule));
    Owner owner;
    auto job = net::ProgramTransport()->Start(Of(net::TransferKind::kMemory, server_->Url(c.path)), owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    EXPECT_EQ(owner.ends[0].end.body, c.expect);
    // Memory transfers make no progress calls.
    EXPECT_TRUE(owner.progress.empty());
  }
}

TEST_F(JobTest, FileAndWholeFileTransfersReportProgressAndTheirEnd) {
  const std::string data = Pattern(2500000, 4);
  ASSERT_TRUE(server_->WriteFile("whole/package", data));
  struct Case {
    net::TransferKind kind;
    const char* rule;
    bool ok;
    int code;
  } cases[] = {
      {net::TransferKind::kFile, "{}", true, 0},
      {net::TransferKind::kFile, R"({"omit_length": true})", false, net::FETCH_ERROR_NO_LENGTH},
      {net::TransferKind::kWholeFile, "{}", true, 0},
      {net::TransferKind::kWholeFile, R"({"status": 404})", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(server_->SetRule("/whole/package", c.rule));
    Owner owner;
    const std::wstring target = Scratch("whole-package");
    // The target is deleted each round, so a file left by an earlier case cannot pass the byte
    // check.
    DeleteFileW(target.c_str());
    auto job = net::ProgramTransport()->Start(Of(c.kind, server_->Url("/whole/package"), target), owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    EXPECT_EQ(owner.ends[0].end.succeeded, c.ok);
    EXPECT_EQ(owner.ends[0].end.error, c.code);
    EXPECT_FALSE(owner.off_ui);
    if (c.ok) {
      EXPECT_TRUE(ReadBytes(target) == data);
      ASSERT_FALSE(owner.progress.empty());
    }
  }
}

// A transfer that could not reach its server (nothing listens on the port:
// the connection is refused) says that no network took it there; a busy
// service's status and Retry-After reach the owner.
TEST_F(JobTest, TransfersTellAMissingNetworkAndABusyServiceApart) {
  const std::wstring target = Scratch("unreached");
  struct Case {
    net::TransferKind kind;
    std::string url;
    int error;
    int status;
    const char* retryAfter;
  } cases[] = {
      {net::TransferKind::kMemory, "http://127.0.0.1:1/info", net::FETCH_ERROR_NO_NETWORK, 0, ""},
      {net::TransferKind::kProbe, "http://127.0.0.1:1/package", net::FETCH_ERROR_NO_NETWORK, 0, ""},
      {net::TransferKind::kWholeFile, "http://127.0.0.1:1/package", net::FETCH_ERROR_NO_NETWORK, 0, ""},
      {net::TransferKind::kMemory, server_->Url("/busy/info"), 0, 503, "120"},
  };
  ASSERT_TRUE(server_->SetRule("/busy/info", R"({"status": 503, "headers": {"Retry-After": "120"}})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Owner owner;
    auto job = net::ProgramTransport()->Start(Of(c.kind, c.url, target), owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    EXPECT_FALSE(owner.ends[0].end.succeeded);
    EXPECT_EQ(owner.ends[0].end.error, c.error);
    EXPECT_EQ(owner.ends[0].end.httpStatus, c.status);
    // retryAfter is passed on as the header's text, "120" here.
    EXPECT_EQ(owner.ends[0].end.retryAfter, c.retryAfter);
  }
}

// The whole-file transfer goes on from the bytes the file holds: its
// reports count them, and it ends at the package's end.
TEST_F(JobTest, WholeFileTransferResumesFromTheBytesInTheFile) {
  // What is left is more than the reports' step: some come.
  const size_t size = 5000000, in = 2000000;
  const std::string data = Pattern(size, 12);
  ASSERT_TRUE(server_->WriteFile("resume/package", data));
  const std::wstring target = Scratch("resume-package");
  ASSERT_TRUE(WriteBytes(target, data.substr(0, in) + std::string(size - in, '\0')));
  net::TransferRequest request = Of(net::TransferKind::kWholeFile, server_->Url("/resume/package"), target);
  // start gives the bytes already in the file and expectedTotal the package size.
  request.start = in;
  request.expectedTotal = size;
  Owner owner;
  auto job = net::ProgramTransport()->Start(request, owner.For(0));
  ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
  ASSERT_TRUE(owner.ends[0].end.succeeded);
  EXPECT_EQ(owner.ends[0].end.position, size);
  EXPECT_TRUE(ReadBytes(target) == data);
  ASSERT_FALSE(owner.progress.empty());
  // The first share counts the bytes already in, so it must exceed 2000000/5000000 = 0.4.
  EXPECT_GT(owner.progress.front(), float(in) / float(size)) << "the share of the whole file";
  EXPECT_GT(owner.positions.front(), in);
  // The request asks for the rest from the 2000000 bytes already there.
  EXPECT_EQ(server_->Requests("/resume/package").back().range, "bytes=2000000-");
}

// A cancelled single stream that waits for a stalled server still holds its
// file: the whole-file transfer does not wait for it, it writes a fresh file
// beside it and says so.
TEST_F(JobTest, WholeFileTransferTakesAFreshFileWhenACancelledOneStillHoldsIt) {
  const std::string data = Pattern(1200000, 9);
  ASSERT_TRUE(server_->WriteFile("held/package", data));
  ASSERT_TRUE(server_->WriteFile("held/again", data));
  ASSERT_TRUE(server_->SetRule("/held/package", R"({"stall_after": 100000})"));
  const std::wstring target = Scratch("held-package");
  // Both the target and the ".1" name are removed, so the fresh file has a known name.
  DeleteFileW(target.c_str());
  DeleteFileW((target + L".1").c_str());
  Owner owner;
  auto stream = net::ProgramTransport()->Start(Of(net::TransferKind::kFile, server_->Url("/held/package"), target),
                                               owner.For(0));
  ASSERT_TRUE(RunUntil([&] { return server_->StalledCount("/held/package") == 1; }));
  // Destroying the stalled stream cancels it while its thread may still hold the file.
  stream.reset();
  // Whether the cancelled stream's thread lets go within the transfer's
  // wait is up to the system: a writer the test keeps stands for it.
  HANDLE holder = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const DWORD started = GetTickCount();
  auto whole = net::ProgramTransport()->Start(Of(net::TransferKind::kWholeFile, server_->Url("/held/again"), target),
                                              owner.For(1));
  ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
  // The unsigned difference of GetTickCount values stays right across a wraparound.
  EXPECT_LT(GetTickCount() - started, 10000u) << "it waited for the stalled transfer";
  ASSERT_TRUE(owner.ends[0].end.succeeded);
  // The target is still held, so the whole-file transfer writes beside it under the ".1" name.
  EXPECT_EQ(owner.ends[0].end.path, target + L".1");
  EXPECT_TRUE(ReadBytes(target + L".1") == data);
  CloseHandle(holder);
  // The held answer is released so the cancelled stream's fetcher can finish and go.
  ASSERT_TRUE(server_->Release("/held/package"));
  EXPECT_TRUE(AllFetchersGone());
}

TEST_F(JobTest, RangeProbeTellsTheLengthOrThatRangesAreNotServed) {
  const uint32_t size = 700001;
  ASSERT_TRUE(server_->WriteFile("probe/package", Pattern(size, 6)));
  struct Case {
    const char* rule;
    bool ok;
  } cases[] = {{"{}", true}, {R"({"ignore_range": true})", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(server_->SetRule("/probe/package", c.rule));
    Owner owner;
    auto probe = net::ProgramTransport()->Start(Of(net::TransferKind::kProbe, server_->Url("/probe/package")),
                                                owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    EXPECT_EQ(owner.ends[0].end.succeeded, c.ok);
    if (c.ok) {
      // The probe must report the full length, 700001, as the package's length.
      EXPECT_EQ(owner.ends[0].end.length, size) << "content_length";
      uint32_t ms = 0;
      // AnswerDelay must give a value after a successful probe; the value in ms is not checked.
      EXPECT_TRUE(probe->AnswerDelay(&ms));
    }
  }
}

// A probe that follows no redirect by itself ends with the redirect's
// location and asks nothing of where it points; one that follows redirects
// (the service's package) arrives at the file.
TEST_F(JobTest, RangeProbeLeavesARedirectToItsOwnerWhenAsked) {
  const uint32_t size = 5000;
  ASSERT_TRUE(server_->WriteFile("probe/moved", Pattern(size, 7)));
  const std::string target = server_->Url("/probe/moved");
  // Location carries the full URL of /probe/moved, which is compared with end.location below.
  ASSERT_TRUE(server_->SetRule("/probe/go", R"({"status": 302, "headers": {"Location": ")" + target + R"("}})"));
  // The non-following pass runs first, so /probe/moved has no requests yet when it is counted.
  for (bool follow : {false, true}) {
    SCOPED_TRACE(follow ? "follows" : "leaves it");
    net::TransferRequest request = Of(net::TransferKind::kProbe, server_->Url("/probe/go"));
    request.followRedirects = follow;
    Owner owner;
    auto probe = net::ProgramTransport()->Start(request, owner.For(0));
    ASSERT_TRUE(RunUntil([&] { return owner.ends.size() == 1; }));
    const net::TransferEnd& end = owner.ends[0].end;
    if (follow) {
      EXPECT_TRUE(end.succeeded);
      EXPECT_EQ(end.length, size);
    } else {
      EXPECT_FALSE(end.succeeded);
      EXPECT_EQ(end.error, net::FETCH_ERROR_REDIRECT);
      EXPECT_EQ(end.location, target);
      EXPECT_EQ(server_->RequestCount("/probe/moved"), 0) << "nothing was asked of where it points";
    }
  }
}

}  // namespace
