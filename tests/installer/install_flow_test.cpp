// The install flow as a unit: its moves, what the observer hears, the close
// rules, prompts that hold the road, and the fatal end, on a scripted
// transport and a fake clock (no window, no network).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/global.h"
#include "installer/window/flow_prompt.h"
#include "installer/flow/install_flow.h"
#include "base/byte_ranges.h"
#include "installer/staging/stream_unpack.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::FakeStore;
using flowtest::ScriptedTransport;
using net::TransferKind;

const char kAnswer[] =
    R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":4000,"md5":"0123456789abcdef0123456789abcdef"}}})";

// The window as the flow sees it. Prompts are answered from a script; an
// answer of -1 keeps the prompt open until the test answers it.
struct View : InstallFlowObserver {
  std::vector<FlowState> states;
  std::vector<FlowPrompt> prompts;
  std::vector<int> script;  // answers in order; the last repeats
  std::function<void(int)> open;  // a prompt the test holds open
  std::vector<FlowEnd> ends;
  std::vector<float> bars;
  int refusals = 0;
  std::vector<std::string> events;

  void OnFlowState(FlowState state) override { states.push_back(state); }
  void OnFlowProgress(const FlowProgress& progress) override { bars.push_back(progress.bar); }
  void AskUser(const FlowPrompt& prompt, std::function<void(int)> answer) override {
    prompts.push_back(prompt);
    int value = script.empty() ? 1 : script[std::min(prompts.size(), script.size()) - 1];
    if (value < 0) {
      open = answer;
      return;
    }
    answer(value);
  }
  void OnCloseRefused() override { ++refusals; }
  void OnFlowEnded(FlowEnd end) override { ends.push_back(end); }
  void OnFlowEvent(const char* event) override { events.push_back(event); }
  bool Saw(const char* event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

class FlowUnitTest : public ::testing::Test {
 protected:
  FlowUnitTest() : transport_(&clock_), store_(&clock_) {
    Global().installPath = L"C:\\PlovexFlowUnit\\Plovex";
    Global().autoUpgrade = false;
    preparation_.checksPassed = true;
    preparation_.packageFolderReady = true;
    preparation_.packageFolder.folder = L"C:\\work\\pkg\\";
    preparation_.packageFolder.path = L"C:\\work\\pkg\\PlovexPackage1";
    flow_ = MakeFlow();
  }

  // A flow on the fixture's fakes (the run's settings as Global() has them now).
  std::unique_ptr<CInstallFlow> MakeFlow() {
    FlowParts parts = PartsOn(&clock_, &transport_, &store_);
    parts.freeBytes = [this](const std::wstring& folder) {
      auto it = free_.find(folder);
      return it == free_.end() ? UINT64_MAX : it->second;
    };
    return std::unique_ptr<CInstallFlow>(new CInstallFlow(&view_, parts));
  }

  // The parts of a flow on these fakes, the preparation answering the fixture's result.
  FlowParts PartsOn(FakeClock* clock, ScriptedTransport* transport, FakeStore* store) {
    FlowParts parts;
    parts.transport = transport;
    parts.clock = clock;
    parts.store = store;
    parts.prepare = [this, clock](std::function<void(PreparationResult)> done) {
      clock->PostDelayed([this, done] { done(preparation_); }, 0);
    };
    return parts;
  }

  void Open() {
    flow_->OnWindowShown(true);
    clock_.RunDue();
  }
  void AnswerQuery(const std::string& body = kAnswer) {
    auto live = transport_.Live(TransferKind::kMemory);
    ASSERT_EQ(live.size(), 1u);
    net::TransferEnd end;
    end.succeeded = true;
    end.body = body;
    live[0]->End(end);
  }
  void AnswerProbe() {
    auto live = transport_.Live(TransferKind::kProbe);
    ASSERT_EQ(live.size(), 1u);
    net::TransferEnd end;
    end.succeeded = true;
    end.length = 4000;
    live[0]->End(end);
  }
  void FinishDownload() {
    clock_.RunDue();
    for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
    clock_.Advance(1000);
  }

  FakeClock clock_;
  ScriptedTransport transport_;
  FakeStore store_;
  PreparationResult preparation_;
  std::map<std::wstring, uint64_t> free_;  // free bytes by folder (others: not known)
  View view_;
  std::unique_ptr<CInstallFlow> flow_;
};

TEST_F(FlowUnitTest, InstallClickLeadsFromChoosingThroughTheDownloadToTheExtraction) {
  Open();
  EXPECT_EQ(flow_->state(), FlowState::kChoosing);
  EXPECT_TRUE(flow_->prepared());
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  EXPECT_EQ(flow_->stage(), 2);
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  EXPECT_EQ(view_.states, (std::vector<FlowState>{FlowState::kPreparing, FlowState::kChoosing,
                                                   FlowState::kDownloading, FlowState::kExtracting}));
  EXPECT_EQ(flow_->stage(), 3);
  EXPECT_TRUE(view_.prompts.empty());
  clock_.Advance(3000);
  auto creep = std::find_if(view_.bars.begin(), view_.bars.end(), [](float bar) { return bar > 0.8f; });
  ASSERT_NE(creep, view_.bars.end());
  EXPECT_FLOAT_EQ(*creep, 0.811f) << "the installing creep starts where the download left off";
  EXPECT_TRUE(std::is_sorted(creep, view_.bars.end())) << "and only goes forward";
  EXPECT_GT(view_.bars.back(), 0.811f);
  EXPECT_EQ(store_.checkedMd5, "0123456789abcdef0123456789abcdef");
}

TEST_F(FlowUnitTest, InstallBeforeTheAnswerWaitsForThePackageAndGoesOnWhenItComes) {
  Open();
  flow_->Install(InstallChoice());
  EXPECT_EQ(flow_->stage(), 2);
  clock_.Advance(1000);
  EXPECT_EQ(transport_.Count(TransferKind::kProbe), 0);
  const uint32_t answered = clock_.NowMs();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  clock_.RunDue();
  auto ranges = transport_.Live(TransferKind::kRange);
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0]->startedAt, answered) << "not at the next look";
}

TEST_F(FlowUnitTest, APromptOpenWhenThePackageIsReadyHoldsTheExtractionUntilItIsAnswered) {
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  view_.script = {-1};
  flow_->RequestClose(CloseSource::kCloseButton);
  ASSERT_TRUE(view_.open);
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  EXPECT_EQ(flow_->state(), FlowState::kDownloading) << "nothing goes on behind the question";
  view_.open(0);  // "no": the download goes on
  clock_.RunDue();
  EXPECT_EQ(flow_->state(), FlowState::kExtracting);
  EXPECT_TRUE(view_.ends.empty());
}

TEST_F(FlowUnitTest, CloseFollowsTheStage) {
  struct Case {
    const char* name;
    int stage;  // where the close comes
    CloseSource source;
    int answer;
    bool ends;
    std::wstring key;  // the question's key
  } cases[] = {
      {"choosing, yes", 1, CloseSource::kCloseButton, 1, true, L""},
      {"choosing, no", 1, CloseSource::kCloseButton, 0, false, L""},
      {"downloading, yes", 2, CloseSource::kCloseButton, 1, true, L"Downloading"},
      {"downloading from the system menu, yes", 2, CloseSource::kSystemMenu, 1, true, L""},
      {"downloading, no", 2, CloseSource::kCloseButton, 0, false, L"Downloading"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowUnitTest::TearDown();
    view_ = View();
    transport_.requests.clear();
    flow_ = MakeFlow();
    Open();
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());
    if (c.stage == 2) {
      ASSERT_NO_FATAL_FAILURE(AnswerProbe());
      flow_->Install(InstallChoice());
      clock_.RunDue();
      ASSERT_EQ(transport_.Live(TransferKind::kRange).size(), 4u);
    }
    view_.script = {c.answer};
    flow_->RequestClose(c.source);
    ASSERT_EQ(view_.prompts.size(), 1u);
    EXPECT_EQ(view_.prompts[0].kind, kFlowPromptQuestion);
    EXPECT_EQ(view_.prompts[0].key, c.key);
    EXPECT_EQ(view_.ends.size(), c.ends ? 1u : 0u);
    EXPECT_EQ(flow_->stopped(), c.ends);
    if (c.ends) {
      for (auto& r : transport_.requests) EXPECT_FALSE(r->live()) << "a transfer runs on after the close";
    } else {
      EXPECT_EQ(int(transport_.Live(TransferKind::kRange).size()), c.stage == 2 ? 4 : 0);
    }
  }
}

TEST_F(FlowUnitTest, RefusedAnswerEndsTheFlowBehindOneFatalPrompt) {
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery("<html>"));
  ASSERT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.prompts[0].kind, kFlowPromptNotice);
  EXPECT_EQ(view_.ends, std::vector<FlowEnd>{FlowEnd::kClose});
  EXPECT_TRUE(flow_->stopped());
  flow_->Install(InstallChoice());
  clock_.Advance(60000);
  EXPECT_EQ(transport_.requests.size(), 1u) << "nothing goes on after the fatal prompt";
  EXPECT_EQ(view_.prompts.size(), 1u);
}

TEST_F(FlowUnitTest, WithoutTrueColourEveryActionEndsInTheResolutionPrompt) {
  flow_->OnWindowShown(false);
  clock_.Advance(1000);
  EXPECT_EQ(flow_->state(), FlowState::kOpening);
  EXPECT_EQ(transport_.requests.size(), 0u) << "nothing is asked before the window is ready";
  EXPECT_TRUE(flow_->RefuseWhileOpening());
  ASSERT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.prompts[0].kind, kFlowPromptNotice);
  EXPECT_EQ(view_.ends.size(), 1u);
}

TEST_F(FlowUnitTest, UnattendedUpgradeNeverWaitsOnAClick) {
  Global().autoUpgrade = true;
  view_.script = {-1};  // a prompt shown would hold the road for ever
  flow_ = MakeFlow();
  Global().autoUpgrade = false;
  Open();
  EXPECT_EQ(flow_->stage(), 2) << "no click needed";
  // The service stays silent past its patience: logged and reported, not shown.
  for (int second = 0; second < 35; ++second) {
    auto live = transport_.Live(TransferKind::kMemory);
    ASSERT_EQ(live.size(), 1u);
    live[0]->Fail();
    clock_.Advance(1000);
  }
  EXPECT_TRUE(view_.prompts.empty());
  EXPECT_TRUE(view_.Saw("query-unanswered"));
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  EXPECT_EQ(flow_->state(), FlowState::kExtracting);
  EXPECT_TRUE(view_.prompts.empty());
}

TEST_F(FlowUnitTest, NoRoomForThePackageOrItsFilesIsToldBeforeAnyByteIsFetched) {
  struct Case {
    const char* name;
    uint64_t work_free;
    uint64_t install_free;
    bool downloads;
    std::wstring prompt_starts;  // the fatal prompt's text begins so ("" for the DiskSpace prompt)
  } cases[] = {
      {"room everywhere", 1 << 30, 1 << 30, true, L""},
      {"work area full", 3000, 1 << 30, false, L""},
      {"install drive too small for the unpacked files", 1 << 30, 8000, false, L"Low disk space on C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_ = View();
    transport_.requests.clear();
    free_ = {{preparation_.packageFolder.folder, c.work_free}, {L"C:\\", c.install_free}};
    Global().prompts.byKey[L"FREEDISK1"] = L"Low disk space on ";
    Global().prompts.byKey[L"FREEDISK2"] = L": drive.";
    flow_ = MakeFlow();
    Open();
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());  // a package of 4000 bytes
    ASSERT_NO_FATAL_FAILURE(AnswerProbe());
    flow_->Install(InstallChoice());
    clock_.RunDue();
    EXPECT_EQ(transport_.Count(TransferKind::kRange) > 0, c.downloads);
    if (c.downloads) {
      EXPECT_TRUE(view_.prompts.empty());
      continue;
    }
    ASSERT_EQ(view_.prompts.size(), 1u);
    EXPECT_EQ(view_.prompts[0].kind, kFlowPromptNotice);
    if (!c.prompt_starts.empty()) {
      EXPECT_EQ(view_.prompts[0].text, L"Low disk space on C: drive.");
    }
    EXPECT_EQ(view_.ends.size(), 1u);
  }
}

TEST_F(FlowUnitTest, RefusedInstallPathIsShownToChooseAnotherOrFailsUnattended) {
  Global().cmdInstallPath = L"C:\\" + std::wstring(240, L'x');
  Global().cmdInstallPathRefused = "too long";
  for (bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    view_ = View();
    Global().autoUpgrade = unattended;
    flow_ = MakeFlow();
    Global().autoUpgrade = false;
    Open();
    if (unattended) {
      EXPECT_EQ(view_.ends, std::vector<FlowEnd>{FlowEnd::kClose}) << "it fails instead of installing elsewhere";
      EXPECT_TRUE(view_.prompts.empty()) << "and waits for nobody";
      EXPECT_EQ(flow_->stage(), 1);
    } else {
      EXPECT_EQ(flow_->state(), FlowState::kChoosing);
      EXPECT_EQ(flow_->refusedFolder(), Global().cmdInstallPath) << "the custom panel shows it";
      ASSERT_EQ(view_.prompts.size(), 1u);
      EXPECT_EQ(view_.prompts[0].key, L"InstallPathRefused");
      EXPECT_TRUE(view_.ends.empty());
    }
  }
  Global().cmdInstallPath.clear();
  Global().cmdInstallPathRefused.clear();
}

TEST(FlowMoves, OnlyForwardOrToTheEnd) {
  const FlowState all[] = {FlowState::kOpening,    FlowState::kPreparing,  FlowState::kChoosing,
                           FlowState::kDownloading, FlowState::kExtracting, FlowState::kInstalling,
                           FlowState::kComplete,   FlowState::kEnded};
  for (int from = 0; from < 8; ++from)
    for (int to = 0; to < 8; ++to) {
      const bool expected = (to == from + 1 && all[to] != FlowState::kEnded) ||
                            (all[to] == FlowState::kEnded && all[from] != FlowState::kEnded);
      EXPECT_EQ(IsFlowMove(all[from], all[to]), expected) << FlowStateName(all[from]) << " -> " << FlowStateName(all[to]);
    }
}

}  // namespace

// The unpacker as the flow drives it: what it was told; the test answers for it.
struct UnpackerLog {
  StreamUnpackRequest request;
  bool started = false;
  bool cancelled = false;
  base::ByteRanges in;
  void Answer(StreamUnpackResult result) {
    StreamUnpackOutcome outcome;
    outcome.result = result;
    if (StreamUnpackDelegate* flow = request.delegate.get()) flow->OnStreamUnpacked(outcome);
  }
};

struct ScriptedUnpacker : StreamUnpacker {
  explicit ScriptedUnpacker(std::shared_ptr<UnpackerLog> log) : log(std::move(log)) {}
  bool Start() override { return log->started = true; }
  void Arrived(uint64_t start, uint64_t end) override { log->in.Add(start, end); }
  void Cancel() override { log->cancelled = true; }
  std::shared_ptr<UnpackerLog> log;
};

// Which road the package takes once the unpacker has spoken, and when: the
// staged package moves the flow on without a second check; a mismatch ends
// it; an archive the decoder could not follow, a fallback or a close hands
// the package to the download's own check and the extraction after it.
TEST_F(FlowUnitTest, UnpackerDecidesTheRoadAfterTheLastByte) {
  enum When { kBeforeTheEnd, kBeforeTheLastEnd, kAfterTheEnd };
  struct Case {
    const char* name;
    StreamUnpackResult result;
    When when;
    bool fallback;       // a range fails for good first
    bool extracting;     // the flow reaches the extraction
    bool downloadCheck;  // the download checked the package itself
    bool cancelled;      // the unpacker was told to stop
  } cases[] = {
      {"staged", StreamUnpackResult::kStaged, kAfterTheEnd, false, true, false, false},
      // Every byte told, and staged, before the last request's end came.
      {"staged before the last end", StreamUnpackResult::kStaged, kBeforeTheLastEnd, false, true, false, false},
      {"mismatch", StreamUnpackResult::kMismatch, kAfterTheEnd, false, false, false, false},
      {"refused early", StreamUnpackResult::kNotStreamable, kBeforeTheEnd, false, true, true, true},
      {"refused at the end", StreamUnpackResult::kNotStreamable, kAfterTheEnd, false, true, true, true},
      {"staging failed", StreamUnpackResult::kFailed, kBeforeTheEnd, false, true, true, true},
      {"fallback", StreamUnpackResult::kCancelled, kAfterTheEnd, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    ScriptedTransport transport(&clock);
    FakeStore store(&clock);
    View view;
    auto log = std::make_shared<UnpackerLog>();
    FlowParts parts = PartsOn(&clock, &transport, &store);
    parts.makeUnpacker = [log](const StreamUnpackRequest& request) {
      log->request = request;
      return std::unique_ptr<StreamUnpacker>(new ScriptedUnpacker(log));
    };
    CInstallFlow flow(&view, parts);
    flow.OnWindowShown(true);
    clock.RunDue();
    net::TransferEnd answer;
    answer.succeeded = true;
    answer.body = kAnswer;
    transport.Live(TransferKind::kMemory)[0]->End(answer);
    transport.AnswerProbe(4000);
    flow.Install(InstallChoice());
    clock.RunDue();
    auto first = transport.RangeAt(0);
    ASSERT_TRUE(first);
    first->Progress(500);
    ASSERT_TRUE(log->started) << "the first bytes start the unpacker";
    EXPECT_EQ(log->request.packagePath, L"C:\\work\\pkg\\PlovexPackage1");
    EXPECT_EQ(log->request.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(log->in.Has(0, 500));
    if (c.fallback) {
      for (uint32_t failure = 0; failure <= kSegmentRetryLimit; ++failure) {
        transport.RangeAt(0)->Fail();
        clock.Advance(kRetryDelayEndMs);
      }
      EXPECT_TRUE(log->cancelled) << "the whole file starts over: the unpacker stops";
      net::TransferEnd whole;
      whole.succeeded = true;
      transport.Live(TransferKind::kWholeFile)[0]->End(whole);
    } else {
      if (c.when == kBeforeTheEnd) log->Answer(c.result);
      if (c.when == kBeforeTheLastEnd) {
        for (auto& r : transport.Live(TransferKind::kRange)) r->Progress(r->request.end);
        log->Answer(c.result);
      }
      for (auto& r : transport.Live(TransferKind::kRange)) r->Succeed();
      clock.RunDue();
      if (c.when == kAfterTheEnd) {
        EXPECT_TRUE(log->in.Has(0, 4000));
        EXPECT_EQ(flow.state(), FlowState::kDownloading) << "nothing is installed before the unpacker's word";
        EXPECT_TRUE(store.checkedMd5.empty());
        log->Answer(c.result);
      }
    }
    clock.Advance(1000);
    EXPECT_EQ(flow.state() == FlowState::kExtracting, c.extracting) << FlowStateName(flow.state());
    EXPECT_EQ(!store.checkedMd5.empty(), c.downloadCheck);
    EXPECT_EQ(log->cancelled, c.cancelled);
    if (!c.extracting) {
      ASSERT_FALSE(view.prompts.empty());
      EXPECT_EQ(view.ends.size(), 1u) << "a package that is not the one named ends the road";
    }
    flow.Stop();
  }
}

TEST_F(FlowUnitTest, CloseWhileUnpackingStopsTheUnpacker) {
  auto log = std::make_shared<UnpackerLog>();
  FlowParts parts = PartsOn(&clock_, &transport_, &store_);
  parts.makeUnpacker = [log](const StreamUnpackRequest& request) {
    log->request = request;
    return std::unique_ptr<StreamUnpacker>(new ScriptedUnpacker(log));
  };
  flow_.reset(new CInstallFlow(&view_, parts));
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  clock_.RunDue();
  transport_.RangeAt(0)->Progress(100);
  ASSERT_TRUE(log->started);
  flow_->Stop();
  EXPECT_TRUE(log->cancelled);
  log->Answer(StreamUnpackResult::kCancelled);
  EXPECT_EQ(flow_->state(), FlowState::kDownloading);
}
