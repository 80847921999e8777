// The package download on a scripted transport and a fake clock: the probe's
// decisions, the four ranges, retries and their waits, the 21st failure and
// the whole-file fallback, take-over, the bar's pacing, the check, and a stop
// at any moment. No network, no windows: each case runs in milliseconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "installer/cache/package_check.h"
#include "installer/cache/package_download.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::FakeStore;
using flowtest::ScriptedRequest;
using flowtest::ScriptedTransport;
using net::TransferKind;

const uint64_t kSize = 4000003;  // not divisible by 4

// Records every delegate call so a case can check what the download said and when. Each progress
// entry is stamped with the fake clock's tick, so `clock` must be set before the first report,
// because OnDownloadProgress dereferences it; both Rig and the fixture set it in their
// constructors.
struct Recorder : PackageDownloadDelegate {
  std::vector<std::pair<uint32_t, float>> progress;  // (tick, share)
  // The second argument of each progress report, stored at the same index as the matching
  // `progress` entry so a case can pair a bar position with the transfer's own figure.
  std::vector<float> transferred;
  std::vector<FlowFailure> failures;
  // Counts OnPackageReady calls; a finished case expects exactly 1, so a second hand-over would
  // show as 2.
  int ready = 0;
  int startedOver = 0;
  std::vector<std::string> events;
  FakeClock* clock = nullptr;
  void OnDownloadProgress(float share, float moved) override {
    progress.push_back({clock->NowMs(), share});
    transferred.push_back(moved);
  }
  void OnDownloadFailed(FlowFailure failure) override { failures.push_back(failure); }
  void OnPackageReady() override { ++ready; }
  void OnDownloadStartedOver() override { ++startedOver; }
  void OnDownloadEvent(const char* event) override { events.push_back(event); }
  // Unions every reported span into `told`, so overlapping reports count once. OnDownloadRestarted
  // clears it, so after a start over it holds only bytes reported since then.
  void OnPackageBytes(uint64_t start, uint64_t end) override { told.Add(start, end); }
  void OnDownloadResumed(uint64_t present) override { resumed.push_back(present); }
  void OnNetworkWait(bool waiting) override { waits.push_back(waiting); }
  void OnDownloadRestarted() override {
    ++restarted;
    told.Clear();
  }
  // Sums the delegate calls the stop test compares before and after Stop. OnDownloadEvent and
  // OnPackageBytes are not part of the sum.
  size_t calls() const {
    return progress.size() + failures.size() + ready + startedOver + resumed.size() + waits.size() + restarted;
  }
  base::ByteRanges told;  // bytes told to be in the file
  std::vector<uint64_t> resumed;
  std::vector<bool> waits;
  int restarted = 0;
};

// A download of its own with its fakes, for a case of a table.
struct Rig {
  // The members are declared clock first and download last, and C++ constructs them in that order.
  // The fakes and the recorder therefore exist before the download is built with their addresses.
  Rig() { recorder.clock = &clock; }
  FakeClock clock;
  ScriptedTransport transport{&clock};
  FakeStore store{&clock};
  Recorder recorder;
  // The Rig tables unpack this struct with `auto& [clock, transport, store, recorder, download]`,
  // which needs exactly these five public members in this order; adding a member breaks every such
  // binding.
  CPackageDownload download{&recorder, &transport, &clock, &store};
  // Probe answered with ranges and the package's size; the download started.
  void StartRanged(const PackageDescription& package) {
    download.StartProbe(package);
    // The fake's shortcut for a probe answer that grants ranges at kSize. Here it arrives before
    // Start, so the modes are already settled when Start runs.
    transport.AnswerProbe(kSize);
    download.Start(L"C:\\work\\package");
    clock.RunDue();
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  // The members are constructed in declaration order whatever order the list shows. package_ is
  // filled in the body after download_ exists, which works because the package reaches the
  // download only through StartProbe.
  DownloadTest() : transport_(&clock_), store_(&clock_), download_(&recorder_, &transport_, &clock_, &store_) {
    recorder_.clock = &clock_;
    package_.url = "https://packages.example.test/p.7z";
    package_.size = kSize;
    // The md5 is only compared with what the store was asked to check, in the first test.
    package_.md5 = "0123456789abcdef0123456789abcdef";
  }

  // Probe answered with ranges and the announced size; download started.
  void StartSegmented() {
    download_.StartProbe(package_);
    AnswerProbe(true, kSize);
    download_.Start(L"C:\\work\\package");
    clock_.RunDue();  // the pre-allocation's answer
    // An ASSERT inside a void helper returns only from the helper, so the calling test keeps
    // running even after four ranges were not found.
    ASSERT_EQ(Ranges().size(), 4u);
  }
  // `succeeded` stands for a ranged answer. The error field keeps its default here, whereas the
  // table cases set FETCH_ERROR_NO_RANGE alongside a false flag. Exactly one live probe must
  // exist.
  void AnswerProbe(bool ranges, uint64_t length) {
    auto probes = transport_.Live(TransferKind::kProbe);
    ASSERT_EQ(probes.size(), 1u);
    net::TransferEnd end;
    end.succeeded = ranges;
    end.length = length;
    probes[0]->End(end);
  }
  std::vector<std::shared_ptr<ScriptedRequest>> Ranges() { return transport_.Live(TransferKind::kRange); }
  void FinishAllRanges() {
    // A success can start new requests (a take-over, a pending retry), so the round repeats until
    // no range is live. The guard of 20 rounds makes a download that never stops asking fail the
    // later checks instead of hanging.
    for (int guard = 0; guard < 20 && !Ranges().empty(); ++guard) {
      for (auto& r : Ranges()) r->Succeed();
      clock_.RunDue();
    }
  }

  FakeClock clock_;
  ScriptedTransport transport_;
  FakeStore store_;
  Recorder recorder_;
  PackageDescription package_;
  CPackageDownload download_;
};

TEST_F(DownloadTest, FourRangesCoverThePackageAndTheCheckedPackageIsHandedOn) {
  // Starts the probe, answers it with ranges at kSize, starts the download and runs the
  // pre-allocation's answer.
  StartSegmented();
  EXPECT_EQ(store_.preallocated, kSize);
  uint64_t expect_start = 0;
  // Checks that the ranges are contiguous: the first starts at 0 and each starts where the one
  // before ended. Ends are therefore exclusive. With kSize = 4000003, an even four-way split
  // leaves 3 bytes over, and the final check requires the coverage to reach exactly kSize.
  for (auto& r : Ranges()) {
    EXPECT_EQ(r->request.start, expect_start);
    expect_start = r->request.end;
    EXPECT_EQ(r->request.expectedTotal, kSize);
  }
  EXPECT_EQ(expect_start, kSize) << "the last range takes the remainder";
  FinishAllRanges();
  // One more run after the ranges finish lets the check's result come back before ready and md5
  // are inspected.
  clock_.RunDue();
  EXPECT_EQ(store_.checkedMd5, package_.md5);
  EXPECT_EQ(recorder_.ready, 1);
  ASSERT_FALSE(recorder_.progress.empty());
  EXPECT_FLOAT_EQ(recorder_.progress.back().second, 1.0f);
  EXPECT_TRUE(recorder_.failures.empty());
}

TEST_F(DownloadTest, ProbeDecidesTheModeOrFails) {
  struct Case {
    const char* name;
    bool ranges;
    uint64_t length;
    bool serverSizeWins;
    DownloadMode mode;
    bool fails;
    uint64_t size;  // the size the download goes on with
  } cases[] = {
      {"same size", true, kSize, false, kModeSegmented, false, kSize},
      {"other size", true, kSize + 1, false, kModeUnknown, true, kSize},
      {"other size with -fileurl:", true, kSize + 7, true, kModeSegmented, false, kSize + 7},
      {"no ranges", false, 0, false, kModeSingleStream, false, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    PackageDescription package = package_;
    package.serverSizeWins = c.serverSizeWins;
    download.StartProbe(package);
    // Start comes before the probe's answer, and 1000 ms pass. Nothing ranged may go out in that
    // time, because the mode is not yet known.
    download.Start(L"C:\\work\\package");
    clock.Advance(1000);
    EXPECT_EQ(transport.Count(TransferKind::kRange), 0) << "nothing before the probe's answer";
    net::TransferEnd end;
    end.succeeded = c.ranges;
    end.error = c.ranges ? net::FETCH_ERROR_NONE : net::FETCH_ERROR_NO_RANGE;
    end.length = c.length;
    transport.Live(TransferKind::kProbe)[0]->End(end);
    clock.RunDue();
    EXPECT_EQ(download.mode(), c.mode);
    EXPECT_EQ(recorder.failures.size(), c.fails ? 1u : 0u);
    if (c.fails) {
      EXPECT_EQ(recorder.failures[0], kFailSizeMismatch);
      continue;
    }
    EXPECT_EQ(download.package().size, c.size);
    // A segmented download must show four live kRange transfers; the single stream must show one
    // kFile transfer.
    const TransferKind kind = c.mode == kModeSegmented ? TransferKind::kRange : TransferKind::kFile;
    EXPECT_EQ(int(transport.Live(kind).size()), c.mode == kModeSegmented ? 4 : 1);
  }
}

// The service named the size: the file is made ready (what an earlier run
// left looked for, else the file made) while the probe is out, and the
// segments start at the probe's answer when the server names the same.
TEST_F(DownloadTest, PackageFileIsMadeReadyWhileTheProbeIsOut) {
  struct Case {
    const char* name;
    bool ranges;
    uint64_t length;  // the server's
    std::vector<uint64_t> made;
    // Counted the moment End returns, before any due work runs. At the same size the file is
    // already made, so four ranges go out at once. At the server's size the file must first be
    // made again at kSize + 7, so nothing has gone out yet. Without ranges the stream goes out at
    // once.
    size_t atAnswer;  // transfers under way right at the probe's answer
  } cases[] = {
      {"the same size", true, kSize, {kSize}, 4},
      {"the server's size (-fileurl:): made again", true, kSize + 7, {kSize, kSize + 7}, 0},
      {"no ranges: the stream", false, 0, {kSize}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    PackageDescription package = package_;
    package.serverSizeWins = true;
    download.StartProbe(package);
    download.Start(L"C:\\work\\package");
    EXPECT_EQ(store.foundFor, L"C:\\work\\package") << "an earlier run's bytes looked for at once";
    clock.RunDue();
    // The first pre-allocation uses the announced kSize and is made while the probe is still out.
    EXPECT_EQ(store.preallocations, std::vector<uint64_t>{kSize}) << "made before the probe's answer";
    net::TransferEnd end;
    end.succeeded = c.ranges;
    end.error = c.ranges ? net::FETCH_ERROR_NONE : net::FETCH_ERROR_NO_RANGE;
    end.length = c.length;
    transport.Live(TransferKind::kProbe)[0]->End(end);
    EXPECT_EQ(transport.Live(TransferKind::kRange).size() + transport.Live(TransferKind::kFile).size(), c.atAnswer);
    clock.RunDue();
    // Only the case where the server's size differs adds a second entry, kSize + 7, to the store's
    // list.
    EXPECT_EQ(store.preallocations, c.made);
    EXPECT_EQ(transport.Live(c.ranges ? TransferKind::kRange : TransferKind::kFile).size(), c.ranges ? 4u : 1u);
    EXPECT_TRUE(recorder.failures.empty());
  }
}

// A package with a redirect rule (one of the command line): no request of
// it follows a redirect by itself; the probe's redirect is followed only
// where the rule leads, a few times at most, and every later request goes to
// where it led. A package of the service leaves redirects to the transport.
TEST_F(DownloadTest, RedirectsOfACommandLinePackageFollowOnlyItsRule) {
  auto rule = [](const std::string&, const std::string& location) {
    // Accepts a location only if it begins with the 25 characters of the vendor prefix and returns
    // it unchanged. Anything else gets an empty string, which the failing cases expect to end in
    // kFailCommandLineUrl.
    return location.compare(0, 25, "https://cdn.example.test/") == 0 ? location : std::string();
  };
  struct Case {
    const char* name;
    std::vector<std::string> locations;  // the probes' redirects, in order
    bool fails;
  } cases[] = {
      {"to the vendor", {"https://cdn.example.test/p.7z"}, false},
      {"twice, to the vendor", {"https://cdn.example.test/a", "https://cdn.example.test/p.7z"}, false},
      {"to anyone else", {"https://evil.example.test/p.7z"}, true},
      {"on and on", std::vector<std::string>(PackageDescription::kMaxRedirects + 1, "https://cdn.example.test/x"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    PackageDescription package = package_;
    package.redirectRule = rule;
    download.StartProbe(package);
    download.Start(L"C:\\work\\package");
    for (const std::string& location : c.locations) {
      auto probes = transport.Live(TransferKind::kProbe);
      // Stops feeding redirects once the download has given up and no probe is live, so the loop
      // never indexes an empty list.
      if (probes.empty()) break;
      EXPECT_FALSE(probes[0]->request.followRedirects);
      net::TransferEnd end;
      end.error = net::FETCH_ERROR_REDIRECT;
      end.location = location;
      probes[0]->End(end);
      clock.RunDue();
    }
    if (c.fails) {
      ASSERT_EQ(recorder.failures.size(), 1u);
      EXPECT_EQ(recorder.failures[0], kFailCommandLineUrl);
      EXPECT_TRUE(transport.Live(TransferKind::kProbe).empty());
      EXPECT_EQ(transport.Count(TransferKind::kRange), 0);
      continue;
    }
    auto probes = transport.Live(TransferKind::kProbe);
    ASSERT_EQ(probes.size(), 1u);
    // After the last redirect, both the probe and all four ranges must use the last location
    // rather than the package's own URL, and none may follow redirects itself.
    EXPECT_EQ(probes[0]->request.url, c.locations.back());
    transport.AnswerProbe(kSize);
    clock.RunDue();
    ASSERT_EQ(transport.Live(TransferKind::kRange).size(), 4u);
    for (auto& r : transport.Live(TransferKind::kRange)) {
      EXPECT_EQ(r->request.url, c.locations.back());
      EXPECT_FALSE(r->request.followRedirects);
    }
  }
  Rig rig;
  // A package without a redirect rule: its probe leaves following redirects to the transport.
  rig.download.StartProbe(package_);
  ASSERT_EQ(rig.transport.Live(TransferKind::kProbe).size(), 1u);
  EXPECT_TRUE(rig.transport.Live(TransferKind::kProbe)[0]->request.followRedirects) << "the service's package";
}

TEST_F(DownloadTest, ProbeWithoutAnAnswerIsAskedAgainBeforeTheSingleStreamIsChosen) {
  struct Case {
    const char* name;
    // A negative entry ends that probe with a ranged answer; any other entry ends it
    // unsuccessfully with that value as its error. The verdict must come after the last entry.
    std::vector<int> errors;  // each probe's end: -1 a ranged answer, else its error
    DownloadMode mode;
  } cases[] = {
      {"one time-out, then ranges", {0, -1}, kModeSegmented},
      {"whole answer without ranges", {net::FETCH_ERROR_NO_RANGE}, kModeSingleStream},
      {"never an answer", {0, 0, 0, 0}, kModeSingleStream},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    download.StartProbe(package_);
    uint32_t last = clock.NowMs();
    for (size_t i = 0; i < c.errors.size(); ++i) {
      auto probes = transport.Live(TransferKind::kProbe);
      ASSERT_EQ(probes.size(), 1u) << "probe " << i;
      if (i > 0) {
        // The next probe must start at least kProbeRetryDelayMs after the previous one was ended.
        EXPECT_GE(probes[0]->startedAt - last, uint32_t(kProbeRetryDelayMs)) << "a second apart";
      }
      last = clock.NowMs();
      net::TransferEnd end;
      end.succeeded = c.errors[i] < 0;
      end.error = c.errors[i] < 0 ? net::FETCH_ERROR_NONE : net::FetchError(c.errors[i]);
      end.length = kSize;
      probes[0]->End(end);
      // Advancing by exactly the retry delay lets the next probe go out before the next round
      // looks for it.
      clock.Advance(kProbeRetryDelayMs);
    }
    EXPECT_EQ(download.mode(), c.mode);
    // The probe count equals the number of entries, so after "never an answer" gives up on its
    // fourth probe no fifth one is sent.
    EXPECT_EQ(transport.Count(TransferKind::kProbe), int(c.errors.size())) << "no probe after the verdict";
  }
}

TEST_F(DownloadTest, FailedRangeIsRetriedFromWhereItGotAfterAVaryingWait) {
  StartSegmented();
  // The range at index 1 fails five times, each time 1000 bytes further on. Each retry must resume
  // at the reached position and keep the range's original end.
  auto first = Ranges()[1];
  const uint64_t end = first->request.end;
  uint64_t at = first->request.start;
  std::vector<uint32_t> waits;
  for (int i = 0; i < 5; ++i) {
    auto r = transport_.RangeAt(at);
    ASSERT_TRUE(r);
    at += 1000;
    r->Fail(at);
    const uint32_t failed_at = clock_.NowMs();
    // The failure reports `at` as reached. No request may start there until the wait has passed.
    EXPECT_FALSE(transport_.RangeAt(at)) << "no retry before the wait";
    clock_.Advance(kRetryDelayMinMs - 1);
    EXPECT_FALSE(transport_.RangeAt(at));
    // Nothing is out at kRetryDelayMinMs − 1. Stepping 1 ms at a time must then find the retry
    // before kRetryDelayEndMs, so each wait falls in [min, end).
    for (int ms = 0; ms < kRetryDelayEndMs && !transport_.RangeAt(at); ++ms) clock_.Advance(1);
    auto retry = transport_.RangeAt(at);
    ASSERT_TRUE(retry) << "retried within the wait's limit";
    EXPECT_EQ(retry->request.start, at) << "from the position reached";
    EXPECT_EQ(retry->request.end, end);
    waits.push_back(retry->startedAt - failed_at);
  }
  for (uint32_t w : waits) {
    EXPECT_GE(w, uint32_t(kRetryDelayMinMs));
    EXPECT_LT(w, uint32_t(kRetryDelayEndMs));
  }
  // After sorting, front and back are the shortest and longest waits; if they differ, the five
  // waits were not all the same.
  std::sort(waits.begin(), waits.end());
  EXPECT_NE(waits.front(), waits.back()) << "the waits vary";
  FinishAllRanges();
  clock_.RunDue();
  EXPECT_EQ(recorder_.ready, 1);
  // Five failures stay well below the limit, so no whole-file transfer may have been started.
  EXPECT_EQ(transport_.Count(TransferKind::kWholeFile), 0);
}

TEST_F(DownloadTest, TwentyFirstFailureOfOneRangeSwitchesToTheWholeFile) {
  struct Case {
    const char* name;
    bool fallbackSucceeds;
    PackageCheckResult checkResult;
    bool ready;
    FlowFailure failure;
  } cases[] = {
      {"fallback brings the package", true, kPackageMd5Match, true, kFailFallback},
      {"fallback fails", false, kPackageMd5Match, false, kFailFallback},
      {"fallback brings another package", true, kPackageMd5Mismatch, false, kFailPackageMd5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    store.checkResult = c.checkResult;
    rig.StartRanged(package_);
    // Another range stalls after a little: it is cancelled for the fallback.
    auto stalled = transport.RangeAt(kSize - 1);
    stalled->Progress(stalled->request.start + 65536);
    // The first kSegmentRetryLimit failures each wait out the longest retry delay and must not
    // start the fallback. Failure number limit + 1 gets no advance, so the whole-file request has
    // to go out immediately.
    for (uint32_t failure = 1; failure <= kSegmentRetryLimit + 1; ++failure) {
      auto r = transport.RangeAt(0);
      ASSERT_TRUE(r) << "retry " << failure;
      r->Fail();
      if (failure <= kSegmentRetryLimit) {
        EXPECT_EQ(transport.Count(TransferKind::kWholeFile), 0);
        clock.Advance(kRetryDelayEndMs);
      }
    }
    auto whole = transport.Live(TransferKind::kWholeFile);
    ASSERT_EQ(whole.size(), 1u) << "the fallback went out at once";
    EXPECT_TRUE(stalled->cancelled);
    EXPECT_TRUE(transport.Live(TransferKind::kRange).empty()) << "every range is cancelled";
    EXPECT_EQ(recorder.startedOver, 1);
    // The fallback reports half the bytes and a share of 0.5 before it ends, as a running transfer
    // would.
    whole[0]->Progress(kSize / 2, 0.5f);
    net::TransferEnd end;
    end.succeeded = c.fallbackSucceeds;
    // The stalled request held the file: the whole file went into a fresh one.
    end.path = L"C:\\work\\package.1";
    whole[0]->End(end);
    clock.Advance(1000);
    if (c.fallbackSucceeds) {
      // Only a fallback that succeeded reaches the check. It must check the path the transfer
      // reported, not the segments' file.
      EXPECT_EQ(store.checkedPath, end.path) << "the file the fallback wrote is the one checked";
    }
    EXPECT_EQ(recorder.ready, c.ready ? 1 : 0);
    // "fallback fails" ends in kFailFallback whatever the check would say. A fallback that brings
    // another package ends in kFailPackageMd5.
    if (!c.ready) {
      ASSERT_EQ(recorder.failures.size(), 1u);
      EXPECT_EQ(recorder.failures[0], c.failure);
    }
  }
}

TEST_F(DownloadTest, FallbackBarGoesOnFromWhereItStoodAndFiguresFollowItsOwnTransfer) {
  StartSegmented();
  // The other ranges bring 30 % of the package, then the first fails for good.
  for (int step = 1; step <= 4; ++step)
    for (auto& r : Ranges())
      if (r->request.start != 0) r->Progress(r->request.start + uint64_t(kSize / 40) * step);
  clock_.Advance(1000);
  // limit + 1 failures of the first range start the whole-file fallback, with the bar left where
  // the ranges had brought it.
  for (uint32_t i = 0; i <= kSegmentRetryLimit; ++i) {
    transport_.RangeAt(0)->Fail();
    clock_.Advance(kRetryDelayEndMs);
  }
  auto whole = transport_.Live(TransferKind::kWholeFile);
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_FALSE(recorder_.progress.empty());
  const float stood = recorder_.progress.back().second;
  EXPECT_NEAR(stood, 0.3f, 0.01f);
  const size_t before = recorder_.progress.size();
  for (float f : {0.1f, 0.5f, 0.9f}) {
    whole[0]->Progress(uint64_t(f * kSize), f);
    // Each fallback report is followed by a full repaint interval, so pacing must not hide any of
    // the three.
    clock_.Advance(kRepaintIntervalMs);
  }
  ASSERT_EQ(recorder_.progress.size(), before + 3) << "every fallback report shows";
  for (size_t i = before; i < recorder_.progress.size(); ++i) {
    const float f = recorder_.transferred[i];
    // The fallback's own share f is mapped onto what was left: stood + (1 − stood) × f. With stood
    // at 0.3 and f at 0.5, the bar shows 0.3 + 0.7 × 0.5 = 0.65.
    EXPECT_FLOAT_EQ(recorder_.progress[i].second, stood + (1.0f - stood) * f) << "the bar goes on from where it stood";
    EXPECT_GT(recorder_.progress[i].second, recorder_.progress[i - 1].second);
  }
  EXPECT_FLOAT_EQ(recorder_.transferred.back(), 0.9f) << "the figures follow the fallback's own transfer";
}

TEST_F(DownloadTest, FinishedRangeTakesOverTheRestOfTheSlowestOne) {
  StartSegmented();
  auto ranges = Ranges();
  // Ranges 1-3 answered and go fast; range 4 crawls at 32 KiB/s.
  for (auto& r : ranges) {
    // The pace fields are set by hand. Every range counts as answered 50 ms after now, and the
    // download is expected to judge speed from these figures.
    r->pace.answered = true;
    r->pace.answeredTick = clock_.NowMs() + 50;
  }
  clock_.Advance(1000);
  for (int i = 0; i < 3; ++i) {
    ranges[i]->pace.reached = ranges[i]->request.end;
    ranges[i]->pace.reachedTick = clock_.NowMs();
  }
  auto slow = ranges[3];
  // The slow range has reached 98304 bytes past its start and has a 32 KiB read under way up to
  // readingTo. Its answeredTick is 3000 ms back, so its figures cover three seconds.
  slow->pace.reached = slow->request.start + 32 * 1024 * 3;
  slow->pace.readingTo = slow->pace.reached + 32 * 1024;
  slow->pace.reachedTick = clock_.NowMs();
  // Its own pace: three 64 KiB steps make a rate.
  slow->pace.answeredTick = clock_.NowMs() - 3000;
  const uint64_t slow_end = slow->request.end;
  // Only range 0 succeeds. Its finish frees a connection, and that connection must take over the
  // tail of the slowest range.
  ranges[0]->Succeed();
  clock_.RunDue();
  auto taker = transport_.RangeAt(slow_end - 1);
  ASSERT_TRUE(taker);
  EXPECT_NE(taker, slow) << "a new request fetches the taken part";
  EXPECT_EQ(taker->request.end, slow_end);
  // The slow request's end is cut back to where the taker starts, so no byte is fetched by both
  // requests.
  EXPECT_EQ(slow->request.end, taker->request.start) << "the slow range now ends where the taker begins";
  EXPECT_GE(taker->request.start, slow->pace.readingTo) << "the read under way is kept whole";
  // The take-over is also announced as a "take-over" event to the delegate.
  EXPECT_NE(std::find(recorder_.events.begin(), recorder_.events.end(), "take-over"), recorder_.events.end());
  FinishAllRanges();
  clock_.RunDue();
  EXPECT_EQ(recorder_.ready, 1);
}

TEST_F(DownloadTest, BarMovesForwardAtMostFiveTimesASecond) {
  StartSegmented();
  auto ranges = Ranges();
  // A report every 10 ms for two seconds, each range creeping forward.
  for (int step = 1; step <= 200; ++step) {
    // Each step advances one of the four ranges (step % 4) to its start plus step × 2000 bytes,
    // with a report every 10 ms for 2000 ms.
    ranges[step % 4]->Progress(ranges[step % 4]->request.start + uint64_t(step) * 2000);
    clock_.Advance(10);
  }
  ASSERT_GE(recorder_.progress.size(), 5u) << "the bar moves every interval";
  for (size_t i = 1; i < recorder_.progress.size(); ++i) {
    // Successive bar updates must be at least kRepaintIntervalMs apart and must never move back,
    // however often bytes arrive.
    EXPECT_GE(recorder_.progress[i].first - recorder_.progress[i - 1].first, kRepaintIntervalMs);
    EXPECT_GE(recorder_.progress[i].second, recorder_.progress[i - 1].second) << "never backwards";
  }
  // At five moves a second, two seconds allow ten intervals plus one report, hence the cap of 11.
  EXPECT_LE(recorder_.progress.size(), 11u);
}

TEST_F(DownloadTest, StopAtAnyMomentCancelsEverythingAndSaysNothingMore) {
  // The moments build on one another, and `moment >= kSegments` relies on this order. Probing
  // leaves the probe unanswered. Preallocating answers the probe but runs nothing due. Segments
  // runs the pre-allocation's answer. RetryWait leaves one failure with its retry pending.
  // Fallback has the whole-file transfer live. Checking has every range finished with the check
  // still pending.
  enum Moment { kProbing, kPreallocating, kSegments, kRetryWait, kFallback, kChecking };
  for (Moment moment : {kProbing, kPreallocating, kSegments, kRetryWait, kFallback, kChecking}) {
    SCOPED_TRACE(int(moment));
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    download.StartProbe(package_);
    download.Start(L"C:\\work\\package");
    if (moment != kProbing) {
      transport.AnswerProbe(kSize);
    }
    if (moment >= kSegments) clock.RunDue();
    if (moment == kRetryWait) transport.RangeAt(0)->Fail();
    if (moment == kFallback) {
      for (uint32_t i = 0; i <= kSegmentRetryLimit; ++i) {
        transport.RangeAt(0)->Fail();
        clock.Advance(kRetryDelayEndMs);
      }
      ASSERT_EQ(transport.Live(TransferKind::kWholeFile).size(), 1u);
    }
    if (moment == kChecking) {
      for (auto& r : transport.Live(TransferKind::kRange)) r->Succeed();
    }
    // Snapshots of the delegate calls and of all requests ever made; neither may grow after Stop.
    const size_t calls = recorder.calls();
    const size_t requests = transport.requests.size();
    download.Stop();
    // A minute is past any retry or network pause the cases reach, so anything scheduled before
    // the stop would have fired by now.
    clock.Advance(60000);
    for (auto& r : transport.requests) EXPECT_FALSE(r->live()) << "a transfer runs on";
    EXPECT_EQ(recorder.calls(), calls) << "the delegate heard something after the stop";
    EXPECT_EQ(transport.requests.size(), requests) << "a request went out after the stop";
    // After a stop, no package may be handed out at any of these moments.
    EXPECT_FALSE(download.TakePackage());
  }
}

TEST_F(DownloadTest, PreallocationThatFailsEndsTheDownloadWithItsCause) {
  struct Case {
    int error;
    FlowFailure failure;
  } cases[] = {{net::FETCH_ERROR_FILE_SIZE, kFailPreallocation}, {net::FETCH_ERROR_DISK_FULL, kFailDiskFull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    store.preallocateError = c.error;
    rig.StartRanged(package_);
    EXPECT_EQ(recorder.failures, std::vector<FlowFailure>{c.failure});
    EXPECT_EQ(transport.Count(TransferKind::kRange), 0);
  }
}

TEST_F(DownloadTest, FullDiskEndsTheDownloadAtOnceWithoutRetries) {
  for (TransferKind kind : {TransferKind::kRange, TransferKind::kFile}) {
    SCOPED_TRACE(int(kind));
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    download.StartProbe(package_);
    net::TransferEnd probe;
    // The probe is answered before Start here, ranged for the kRange case and without ranges for
    // the kFile case.
    probe.succeeded = kind == TransferKind::kRange;
    probe.error = probe.succeeded ? net::FETCH_ERROR_NONE : net::FETCH_ERROR_NO_RANGE;
    probe.length = kSize;
    transport.Live(TransferKind::kProbe)[0]->End(probe);
    download.Start(L"C:\\work\\package");
    clock.RunDue();
    net::TransferEnd full;
    full.error = net::FETCH_ERROR_DISK_FULL;
    // Only the first live transfer of the chosen kind hits the full disk. That alone must end the
    // whole download with one kFailDiskFull and no retry in the next 10 s.
    transport.Live(kind)[0]->End(full);
    const size_t requests = transport.requests.size();
    clock.Advance(10000);
    EXPECT_EQ(recorder.failures, std::vector<FlowFailure>{kFailDiskFull});
    EXPECT_EQ(transport.requests.size(), requests) << "a full disk is not asked again";
    for (auto& r : transport.requests) EXPECT_FALSE(r->live());
  }
}

// ---- going on from an earlier run ---------------------------------------------------

base::ByteRanges RangesOf(std::initializer_list<std::pair<uint64_t, uint64_t>> list) {
  base::ByteRanges r;
  // Builds a ByteRanges from pairs with exclusive ends; an empty list gives no bytes.
  for (const auto& range : list) r.Add(range.first, range.second);
  return r;
}

// Ends every live ranged request with success, round after round, and
// returns what they asked for.
base::ByteRanges FetchEverything(Rig& rig) {
  base::ByteRanges asked;
  // Each range's requested span is recorded before it succeeds, so the result shows exactly what
  // was fetched. The guard of 50 rounds stops a download that keeps asking.
  for (int guard = 0; guard < 50 && !rig.transport.Live(TransferKind::kRange).empty(); ++guard) {
    for (auto& r : rig.transport.Live(TransferKind::kRange)) {
      asked.Add(r->request.start, r->request.end);
      r->Succeed();
    }
    rig.clock.RunDue();
  }
  // The final 100 ms lets work due shortly after the last success run before the caller inspects
  // the outcome.
  rig.clock.Advance(100);
  return asked;
}

TEST_F(DownloadTest, ResumeFetchesOnlyTheBytesAnEarlierRunLeftMissing) {
  // 4000003 / 100 is 40000 in integer arithmetic, so k85 is 3400000.
  const uint64_t k85 = kSize / 100 * 85;
  struct Case {
    const char* name;
    base::ByteRanges present;
  } cases[] = {
      {"nothing in", RangesOf({})},
      {"85 % from the start", RangesOf({{0, k85}})},
      {"pieces with holes", RangesOf({{0, 1000000}, {1500000, 2500000}, {3999000, kSize}})},
      {"everything in", RangesOf({{0, kSize}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    store.present = c.present;
    rig.StartRanged(package_);
    EXPECT_EQ(store.foundFor, L"C:\\work\\package");
    const bool resuming = c.present.Bytes() != 0;
    // A resumed file must not be pre-allocated, so the store's preallocated stays 0. A fresh start
    // makes the file at kSize.
    EXPECT_EQ(store.preallocated, resuming ? 0u : kSize) << "a resumed file is not made anew";
    // The resume is reported once, with the total bytes found, for example 3400000 in the 85 %
    // case.
    EXPECT_EQ(recorder.resumed, resuming ? std::vector<uint64_t>{c.present.Bytes()} : std::vector<uint64_t>{});
    EXPECT_EQ(download.resumed(), resuming);
    // The bytes in are told at once: the unpacker reads them from the file.
    EXPECT_TRUE(c.present.Bytes() == 0 || recorder.told.Has(0, c.present.Prefix()));
    const base::ByteRanges asked = FetchEverything(rig);
    base::ByteRanges both = c.present;
    asked.ForEach([&both](uint64_t start, uint64_t end) { both.Add(start, end); });
    // The union's size equals the sum of its parts only if no byte was both present and fetched.
    EXPECT_EQ(both.Bytes(), c.present.Bytes() + asked.Bytes()) << "a byte that was in was asked for again";
    EXPECT_TRUE(both.Has(0, kSize)) << "every missing byte was asked for";
    EXPECT_EQ(recorder.ready, 1);
    EXPECT_TRUE(recorder.failures.empty());
    // The whole package is journaled before it is checked.
    const base::ByteRanges journaled = store.saves.empty() ? c.present : store.saves.back().ranges;
    EXPECT_TRUE(journaled.Has(0, kSize));
  }
}

TEST_F(DownloadTest, JournalFollowsTheBytesInEveryIntervalAndAtAStopOrFailure) {
  enum End { kStop, kDiskFull, kFallbackFails };
  for (End how : {kStop, kDiskFull, kFallbackFails}) {
    SCOPED_TRACE(int(how));
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    rig.StartRanged(package_);
    // 3 s of progress on every range, a report every 100 ms, then 5 s of silence.
    static_assert(kJournalIntervalMs <= 2000, "at least every 2 s");
    const uint32_t began = clock.NowMs();
    // Thirty steps of 100 ms each move every range to its start plus step × 9000 bytes: 270000
    // bytes each after 3 s.
    for (int step = 1; step <= 30; ++step) {
      for (auto& r : transport.Live(TransferKind::kRange)) r->Progress(r->request.start + uint64_t(step) * 9000);
      clock.Advance(100);
    }
    clock.Advance(5000);
    // One save per full interval during the 3 s of progress and none during the 5 s of silence.
    // The static_assert keeps that count at one or more.
    ASSERT_EQ(store.saves.size(), size_t(3000 / kJournalIntervalMs)) << "every interval while bytes come, then none";
    for (size_t i = 0; i < store.saves.size(); ++i) {
      // Save i falls exactly (i + 1) intervals after the progress began, and each save holds more
      // bytes than the one before.
      EXPECT_EQ(store.saves[i].at - began, uint32_t(kJournalIntervalMs) * (i + 1));
      if (i) {
        EXPECT_GT(store.saves[i].ranges.Bytes(), store.saves[i - 1].ranges.Bytes());
      }
    }
    // The last bytes, then the end.
    for (auto& r : transport.Live(TransferKind::kRange)) r->Progress(r->request.start + 300000);
    if (how == kStop) download.Stop();
    if (how == kDiskFull) {
      net::TransferEnd full;
      full.error = net::FETCH_ERROR_DISK_FULL;
      transport.RangeAt(0)->End(full);
    }
    if (how == kFallbackFails) {
      for (uint32_t i = 0; i <= kSegmentRetryLimit; ++i) {
        // The first range is failed repeatedly at the 300000 it reached until the fallback starts.
        // No journal may be dropped, because the whole-file transfer resumes from that byte.
        transport.RangeAt(300000)->Fail(300000);
        clock.Advance(kRetryDelayEndMs);
      }
      EXPECT_EQ(store.drops, 0) << "the fallback keeps the bytes from the start";
      ASSERT_EQ(transport.Live(TransferKind::kWholeFile).size(), 1u);
      EXPECT_EQ(transport.Live(TransferKind::kWholeFile)[0]->request.start, 300000u) << "it resumes there";
      // A default end closes the fallback, and the journal must still hold the 1200000 bytes.
      transport.Live(TransferKind::kWholeFile)[0]->End(net::TransferEnd());
      clock.RunDue();
    }
    ASSERT_GE(store.saves.size(), 4u);
    EXPECT_EQ(store.saves.back().ranges.Bytes(), 4u * 300000) << "the last journal has every byte in";
    const size_t saves = store.saves.size();
    clock.Advance(10000);
    EXPECT_EQ(store.saves.size(), saves) << "nothing is journaled after the end";
  }
}

TEST_F(DownloadTest, MismatchAfterAResumeStartsOverFromNothingOnce) {
  struct Case {
    const char* name;
    bool resumed;
    std::vector<PackageCheckResult> checks;
    bool ready;
  } cases[] = {
      {"resumed, then whole and right", true, {kPackageMd5Mismatch, kPackageMd5Match}, true},
      {"resumed, then wrong again", true, {kPackageMd5Mismatch, kPackageMd5Mismatch}, false},
      {"not resumed", false, {kPackageMd5Mismatch}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    // Half the package is present in the resumed cases. checkResults answers the successive checks
    // in order, one entry per check expected.
    if (c.resumed) store.present = RangesOf({{0, kSize / 2}});
    store.checkResults = c.checks;
    rig.StartRanged(package_);
    // Fetches the rest, then (after a start over) everything again.
    FetchEverything(rig);
    if (c.resumed) {
      // A mismatch after a resume must start over exactly once: the journal is dropped, the file
      // is made anew at kSize and resumed() turns false.
      EXPECT_EQ(recorder.restarted, 1);
      EXPECT_GE(store.drops, 1) << "the journal goes";
      EXPECT_EQ(store.preallocated, kSize) << "the file is made anew";
      EXPECT_FALSE(download.resumed());
      // From nothing: every byte came again after the start over.
      EXPECT_TRUE(recorder.told.Has(0, kSize));
    }
    EXPECT_EQ(store.checks, int(c.checks.size()));
    EXPECT_EQ(recorder.ready, c.ready ? 1 : 0);
    // A second mismatch, or one without a resume, ends in kFailPackageMd5 and starts nothing over.
    EXPECT_EQ(recorder.failures, c.ready ? std::vector<FlowFailure>{} : std::vector<FlowFailure>{kFailPackageMd5});
  }
}

// ---- the network gone ----------------------------------------------------------------

// Ends every live ranged request for want of a network.
void NoNetwork(ScriptedTransport& transport) {
  for (auto& r : transport.Live(TransferKind::kRange)) {
    net::TransferEnd end;
    end.error = net::FETCH_ERROR_NO_NETWORK;
    // Each connection ends at its own start position, so no bytes are gained while the network is
    // gone.
    end.position = r->request.start;
    r->End(end);
  }
}

TEST_F(DownloadTest, LostNetworkIsWaitedOutWithoutSpendingTheRetries) {
  struct Case {
    const char* name;
    uint32_t downMs;      // how long the network is gone (0: for good)
    bool othersGetBytes;  // only the first range fails; the others bring bytes
    bool fallback;        // the whole-file transfer was started
    bool waited;          // the panel was told the download waits
  } cases[] = {
      {"back after two minutes", 120000, false, false, true},
      {"back after nine minutes", 540000, false, false, true},
      {"gone for good", 0, false, true, true},
      {"one connection refused, the others get bytes", 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto& [clock, transport, store, recorder, download] = rig;
    rig.StartRanged(package_);
    const uint32_t lost = clock.NowMs();
    uint64_t step = 0;
    // Ticks of 250 ms run for up to fifteen minutes. The loop stops early if the fallback starts
    // or, through the break below, once the network is back.
    for (uint32_t t = 0; t < 15 * 60 * 1000 && transport.Live(TransferKind::kWholeFile).empty(); t += 250) {
      // A downMs of 0 keeps the network gone for the whole loop.
      const bool down = c.downMs == 0 || clock.NowMs() - lost < c.downMs;
      if (down && !c.othersGetBytes) NoNetwork(transport);
      if (down && c.othersGetBytes) {
        // Here only the connection at byte 0 is refused. The others advance step × 100 bytes,
        // capped one byte short of their end so they never finish and end the download early.
        if (auto first = transport.RangeAt(0)) {
          net::TransferEnd end;
          end.error = net::FETCH_ERROR_NO_NETWORK;
          first->End(end);
        }
        ++step;
        for (auto& r : transport.Live(TransferKind::kRange))
          if (r->request.start != 0) r->Progress(std::min(r->request.start + step * 100, r->request.end - 1));
      }
      if (!down) break;
      clock.Advance(250);
    }
    EXPECT_EQ(!transport.Live(TransferKind::kWholeFile).empty(), c.fallback);
    // waits[0] is true only when the panel was told the download waits for the network. A single
    // refused connection while the others move must not count as waiting.
    EXPECT_EQ(!recorder.waits.empty() && recorder.waits[0], c.waited);
    if (!c.fallback) {
      // Back: the next try finds it, within the longest pause; its first
      // bytes send every waiting connection at once; the package comes.
      const uint32_t back = clock.NowMs();
      while (transport.Live(TransferKind::kRange).empty()) clock.Advance(100);
      // Once the network is back, a ranged request must go out again within the longest network
      // pause.
      EXPECT_LE(clock.NowMs() - back, net::kNetworkRetryLongestMs);
      FetchEverything(rig);
      EXPECT_EQ(recorder.ready, 1);
      EXPECT_TRUE(recorder.failures.empty());
      // The waiting is told twice: it begins, then it ends.
      EXPECT_EQ(recorder.waits, (std::vector<bool>{true, false}));
    } else if (!c.othersGetBytes) {
      // A network gone for good starts the fallback only after kNetworkWaitLimitMs.
      EXPECT_GE(clock.NowMs() - lost, net::kNetworkWaitLimitMs) << "not before ten minutes";
    } else {
      // Refusals while bytes still arrive use up the ordinary retries, so the fallback comes
      // within a minute.
      EXPECT_LT(clock.NowMs() - lost, 60000u) << "the refusals were counted as failures";
    }
  }
}

TEST_F(DownloadTest, FirstBytesAfterTheNetworkReturnsSendTheWaitingConnectionsAtOnce) {
  StartSegmented();
  // Twenty seconds without a network: the pauses have grown long.
  const uint32_t lost = clock_.NowMs();
  // Twenty seconds of failures at 100 ms steps grow the pauses between tries; the next loop then
  // waits until all four connections are out again.
  while (clock_.NowMs() - lost < 20000) {
    NoNetwork(transport_);
    clock_.Advance(100);
  }
  while (transport_.Live(TransferKind::kRange).size() < 4) clock_.Advance(100);
  // Three find no network yet; the fourth gets through.
  auto ranges = Ranges();
  for (int i = 0; i < 3; ++i) {
    net::TransferEnd end;
    end.error = net::FETCH_ERROR_NO_NETWORK;
    end.position = ranges[i]->request.start;
    ranges[i]->End(end);
  }
  ASSERT_EQ(Ranges().size(), 1u);
  // The first bytes on the one connection that got through must bring the three waiting
  // connections back at the next run, without waiting out their pauses.
  ranges[3]->Progress(ranges[3]->request.start + 1000);
  clock_.RunDue();
  EXPECT_EQ(Ranges().size(), 4u) << "the others did not wait out their pause";
  EXPECT_EQ(recorder_.waits, (std::vector<bool>{true, false}));
}

TEST_F(DownloadTest, TriesWhileTheNetworkIsGoneComeFurtherApart) {
  StartSegmented();
  // The first connection's tries, once the network has been missing for
  // longer than the bytes of the probe show it there.
  const uint32_t lost = clock_.NowMs();
  std::vector<uint32_t> starts;
  while (starts.size() < 10 && clock_.NowMs() - lost < 30 * 60 * 1000) {
    NoNetwork(transport_);
    clock_.Advance(100);
    // A try is recorded only after the network has been gone longer than kNetworkSeenMs. A live
    // request at byte 0 here is a new try, because NoNetwork ended every live one just before.
    if (transport_.RangeAt(0) && clock_.NowMs() - lost > net::kNetworkSeenMs) starts.push_back(clock_.NowMs());
  }
  ASSERT_EQ(starts.size(), 10u);
  // Each gap between tries is at least as long as the one before it.
  for (size_t i = 2; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], starts[i - 1] - starts[i - 2]) << i;
  EXPECT_LE(starts.back() - starts[starts.size() - 2], net::kNetworkRetryLongestMs + 100);
  // The last gap must be the longest pause, give or take the 100 ms step at which the loop looks.
  EXPECT_GE(starts.back() - starts[starts.size() - 2], net::kNetworkRetryLongestMs);
}

TEST_F(DownloadTest, ProbeWithoutANetworkWaitsForIt) {
  download_.StartProbe(package_);
  for (int i = 0; i < 8; ++i) {
    auto probes = transport_.Live(TransferKind::kProbe);
    // Each of the eight probes ends for want of a network. The loop then advances until the next
    // probe is out, so probes keep coming without any verdict on ranges.
    ASSERT_EQ(probes.size(), 1u) << i;
    net::TransferEnd end;
    end.error = net::FETCH_ERROR_NO_NETWORK;
    probes[0]->End(end);
    while (transport_.Live(TransferKind::kProbe).empty()) clock_.Advance(100);
  }
  EXPECT_EQ(download_.mode(), kModeUnknown) << "no verdict on ranges without a network";
  // The panel is told once that the download waits, however many probes fail. The first ranged
  // answer ends the waiting and picks the segmented mode.
  EXPECT_EQ(recorder_.waits, std::vector<bool>{true});
  AnswerProbe(true, kSize);
  EXPECT_EQ(download_.mode(), kModeSegmented);
  EXPECT_EQ(recorder_.waits, (std::vector<bool>{true, false}));
}

}  // namespace
