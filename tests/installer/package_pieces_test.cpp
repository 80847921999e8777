// The package as pieces in file order, on a scripted transport and a fake
// clock: which piece goes next, how the package's beginning grows while one
// connection is slow or stalled, a stalled range fetched a second time, and
// the check left to the unpacker (or done by the download after all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "installer/cache/package_download.h"
#include "installer/cache/package_pieces.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::FakeStore;
using flowtest::ScriptedRequest;
using flowtest::ScriptedTransport;
using net::TransferKind;

constexpr uint64_t kMiB = 1 << 20;

TEST(ByteRangesTest, MergesAndTellsThePrefix) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> adds;
    uint64_t prefix, bytes;
  } cases[] = {
      {"nothing", {}, 0, 0},
      {"gap at the start", {{10, 20}}, 0, 10},
      {"touching ranges join", {{0, 10}, {10, 20}}, 20, 20},
      {"out of order", {{20, 30}, {0, 10}, {10, 20}}, 30, 30},
      {"overlaps count once", {{0, 15}, {5, 20}, {0, 20}}, 20, 20},
      {"a range swallows two", {{0, 5}, {10, 15}, {3, 12}}, 15, 15},
      {"empty ignored", {{5, 5}, {0, 1}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ByteRanges ranges;
    for (auto [s, e] : c.adds) ranges.Add(s, e);
    EXPECT_EQ(ranges.Prefix(), c.prefix);
    EXPECT_EQ(ranges.Bytes(), c.bytes);
  }
  base::ByteRanges ranges;
  ranges.Add(0, 10);
  ranges.Add(20, 30);
  EXPECT_TRUE(ranges.Has(2, 10));
  EXPECT_FALSE(ranges.Has(5, 21));
  EXPECT_TRUE(ranges.Has(25, 30));
}

TEST(PackagePiecesTest, StartThenHeaderThenFileOrderAndSmallPackagesInQuarters) {
  PackagePieces pieces;
  pieces.Reset(10 * kMiB + 7, kMiB);
  ASSERT_EQ(pieces.count(), 10u);
  std::vector<uint64_t> starts;
  uint64_t s, e, last_end = 0;
  while (pieces.Take(&s, &e)) {
    starts.push_back(s / kMiB);
    if (s == 9 * kMiB) last_end = e;
  }
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 9, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(last_end, 10 * kMiB + 7) << "the last piece takes the remainder";

  // A range asked for goes before every piece not taken yet.
  pieces.Reset(10 * kMiB, kMiB);
  pieces.Take(&s, &e);
  pieces.Prefer(6 * kMiB + 5, 8 * kMiB);
  std::vector<uint64_t> next;
  while (pieces.Take(&s, &e)) next.push_back(s / kMiB);
  EXPECT_EQ(next, (std::vector<uint64_t>{6, 7, 9, 1, 2, 3, 4, 5, 8}));

  // A package of up to four pieces is cut in quarters, one per connection.
  pieces.Reset(4000003, 2 * kMiB);
  std::vector<std::pair<uint64_t, uint64_t>> quarters;
  while (pieces.Take(&s, &e)) quarters.push_back({s, e});
  ASSERT_EQ(quarters.size(), 4u);
  EXPECT_EQ(quarters[1].first, 1000000u);
  EXPECT_EQ(quarters[3].second, 4000003u);
}

struct Recorder : PackageDownloadDelegate {
  base::ByteRanges in;
  std::vector<uint64_t> prefixes;  // the package's beginning each time it grew
  int ready = 0, arrived = 0;
  std::vector<uint32_t> moves;  // when the bar moved
  FakeClock* clock = nullptr;
  std::vector<std::string> events;
  std::vector<FlowFailure> failures;
  void OnDownloadProgress(float, float) override { moves.push_back(clock->NowMs()); }
  void OnDownloadFailed(FlowFailure failure) override { failures.push_back(failure); }
  void OnPackageReady() override { ++ready; }
  void OnDownloadStartedOver() override {}
  void OnDownloadEvent(const char* event) override { events.push_back(event); }
  void OnPackageBytes(uint64_t start, uint64_t end) override {
    const uint64_t before = in.Prefix();
    in.Add(start, end);
    if (in.Prefix() != before) prefixes.push_back(in.Prefix());
  }
  void OnPackageArrived() override { ++arrived; }
};

class PiecesDownloadTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kSize = 20 * kMiB;
  PiecesDownloadTest() : transport_(&clock_), store_(&clock_), download_(&recorder_, &transport_, &clock_, &store_) {
    package_.url = "https://packages.example.test/p.7z";
    package_.size = kSize;
    package_.md5 = "0123456789abcdef0123456789abcdef";
    recorder_.clock = &clock_;
  }
  void Start(bool leave_check) {
    if (leave_check) download_.LeaveCheckToCaller();
    download_.SetPieceBytes(2 * kMiB);
    download_.StartProbe(package_);
    transport_.AnswerProbe(kSize);
    download_.Start(L"C:\\work\\package");
    clock_.RunDue();
  }
  std::vector<std::shared_ptr<ScriptedRequest>> Ranges() { return transport_.Live(TransferKind::kRange); }
  // Every live range but `spare` brings its bytes, until none is left.
  void FinishAllBut(const std::shared_ptr<ScriptedRequest>& spare) {
    for (int guard = 0; guard < 50; ++guard) {
      bool any = false;
      for (auto& r : Ranges()) {
        if (r == spare) continue;
        clock_.Advance(50);
        r->Progress(r->request.end);
        r->Succeed();
        any = true;
      }
      if (!any) return;
    }
  }

  FakeClock clock_;
  ScriptedTransport transport_;
  FakeStore store_;
  Recorder recorder_;
  PackageDescription package_;
  CPackageDownload download_;
};

TEST_F(PiecesDownloadTest, BeginningGrowsInFileOrderAndAStalledPieceIsFetchedTwice) {
  Start(true);
  auto first = Ranges();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0]->request.start, 0u);
  EXPECT_EQ(first[1]->request.start, 18 * kMiB) << "the archive's header, at its end, comes second";
  EXPECT_EQ(first[2]->request.start, 2 * kMiB);
  // The connection on the second piece brings 64 KiB and stalls there.
  auto stalled = first[2];
  stalled->Progress(2 * kMiB + 65536);
  FinishAllBut(stalled);
  // Every other piece is in, the beginning stands where the stalled one is.
  EXPECT_EQ(recorder_.in.Prefix(), 2 * kMiB + 65536);
  EXPECT_EQ(recorder_.in.Bytes(), kSize - 2 * kMiB + 65536);
  ASSERT_EQ(Ranges().size(), 1u) << "the others rest until the stalled one has stood long enough";
  clock_.Advance(kDuplicateAfterMs);
  auto again = Ranges();
  ASSERT_EQ(again.size(), 2u);
  auto twin = again[0] == stalled ? again[1] : again[0];
  EXPECT_EQ(twin->request.start, 2 * kMiB + 65536) << "the rest of the stalled piece, from what it wrote";
  EXPECT_EQ(twin->request.end, 4 * kMiB);
  twin->Progress(4 * kMiB);
  twin->Succeed();
  EXPECT_TRUE(stalled->cancelled) << "the first of two to finish wins";
  EXPECT_EQ(recorder_.in.Prefix(), kSize);
  // The beginning only ever grew, and the check is the caller's.
  for (size_t i = 1; i < recorder_.prefixes.size(); ++i) EXPECT_GT(recorder_.prefixes[i], recorder_.prefixes[i - 1]);
  EXPECT_EQ(recorder_.arrived, 1);
  EXPECT_EQ(recorder_.ready, 0);
  EXPECT_TRUE(store_.checkedMd5.empty());
  // The caller could not use the bytes: the download checks them after all.
  download_.CheckPackage();
  clock_.RunDue();
  EXPECT_EQ(store_.checkedMd5, package_.md5);
  EXPECT_EQ(recorder_.ready, 1);
}

TEST_F(PiecesDownloadTest, FailedPieceIsRetriedFromWhereItGotAndAskedRangesComeNext) {
  Start(false);
  auto first = Ranges();
  // The unpacker asks for bytes inside the sixth piece: the next free
  // connection takes it.
  download_.Prefer(10 * kMiB + 1, 11 * kMiB);
  first[0]->Progress(65536);
  first[0]->Fail(65536);
  first[1]->Succeed();
  auto next = transport_.RangeAt(10 * kMiB);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->request.start, 10 * kMiB);
  clock_.Advance(kRetryDelayEndMs);
  auto retry = transport_.RangeAt(65536);
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->request.start, 65536u) << "a retry goes on from the bytes written";
  EXPECT_EQ(retry->request.end, 2 * kMiB);
  FinishAllBut(nullptr);
  clock_.RunDue();
  EXPECT_EQ(recorder_.ready, 1) << "the download checked the package itself";
  EXPECT_EQ(recorder_.in.Prefix(), kSize);
}

// At the end a single connection may be left on a slow line, telling its
// progress four times a second: the bar still moves every second.
TEST_F(PiecesDownloadTest, LoneLastConnectionOnASlowLineMovesTheBarEverySecond) {
  Start(false);
  auto last = Ranges()[2];
  FinishAllBut(last);
  ASSERT_EQ(Ranges().size(), 1u);
  const size_t before = recorder_.moves.size();
  uint64_t at = last->request.start;
  for (int report = 0; report < 16; ++report) {
    clock_.Advance(250);
    at += 8192;  // 32 KiB/s
    last->Progress(at);
  }
  clock_.Advance(250);
  ASSERT_GT(recorder_.moves.size(), before);
  for (size_t i = before + 1; i < recorder_.moves.size(); ++i)
    EXPECT_LT(recorder_.moves[i] - recorder_.moves[i - 1], 1000u) << "move " << i;
  EXPECT_GE(recorder_.moves.size() - before, 8u) << "four seconds of progress, told four times a second";
}

}  // namespace
