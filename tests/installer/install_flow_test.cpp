// The install flow as a unit: whole roads from the window's opening to every
// end, the close rules, prompts that hold the road, and the fatal end, on a
// scripted transport, scripted effects and a fake clock (no window, no
// network, no disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "installer/flow/install_flow.h"
#include "installer/staging/stream_unpack.h"
#include "tests/installer/flow_fakes.h"

namespace {

using flowtest::FakeClock;
using flowtest::FakeEffects;
using flowtest::FakeStore;
using flowtest::ScriptedTransport;
using net::TransferKind;

// The service answer used by every flow here: a 4000-byte package whose md5 also ends the package
// file's name, and lan_jp as the service's language. AnswerProbe reports the same 4000 bytes.
const char kAnswer[] =
    R"({"code":0,"data":{"fileInfo":{"url":"https://cdn.example.test/p.7z","size":4000,"md5":"0123456789abcdef0123456789abcdef"},"lan":"lan_jp"}})";

// Answers of the view's script.
const int kHoldOpen = -1;    // the prompt stays open until the test answers it
// Both markers are negative so they can never be confused with the 0 and 1 answers the script
// otherwise holds.
const int kNobodyThere = -2;  // nobody answers: it closes itself with its cautious answer

// The window as the flow sees it. Prompts are answered from a script; the
// last answer repeats.
struct View : InstallFlowObserver, FlowTrace {
  // Every state the flow reported, in order; several tests compare the whole list.
  std::vector<FlowState> states;
  std::vector<FlowPrompt> prompts;
  std::vector<int> script;
  std::function<void(bool)> open;  // a prompt the test holds open
  std::vector<FlowEnd> ends;
  // Every progress bar value in order, whether or not it belongs to the download.
  std::vector<float> bars;
  std::vector<bool> waiting;  // the download panel's waiting state, as each download progress tells it
  int refusals = 0;
  std::vector<std::string> events;

  void OnFlowState(FlowState state) override { states.push_back(state); }
  void OnFlowProgress(const FlowProgress& progress) override {
    bars.push_back(progress.bar);
    if (progress.download) waiting.push_back(progress.waiting);
  }
  // Records the prompt and then answers from the script. A non-zero entry means yes; the two
  // negative markers either keep the callback or answer on their own.
  void AskUser(const FlowPrompt& prompt, std::function<void(bool)> answer) override {
    prompts.push_back(prompt);
    // The script is read at the prompt's own position, and its last entry repeats once prompts
    // outnumber it. For example, script {1, 0} answers the first prompt yes and every later one
    // no. An empty script answers yes.
    int value = script.empty() ? 1 : script[std::min(prompts.size(), script.size()) - 1];
    // The callback is kept in open so the test can answer later; until then the flow waits on it.
    if (value == kHoldOpen) {
      open = answer;
      return;
    }
    // Stands in for a prompt that closes itself. It must carry a positive closeAfterMs, and it
    // answers with the prompt's own unansweredYes.
    if (value == kNobodyThere) {
      ASSERT_GT(prompt.closeAfterMs, 0) << "a prompt nobody answers would hold the road for ever";
      answer(prompt.unansweredYes);
      return;
    }
    answer(value != 0);
  }
  void OnCloseRefused() override { ++refusals; }
  void OnFlowEnded(FlowEnd end) override { ends.push_back(end); }
  void OnFlowEvent(const char* event) override { events.push_back(event); }
  // True if the trace ever reported the event, compared by string content.
  bool Saw(const char* event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // Uses each prompt's key, or its text when the key is empty. This lets tables list plain keys
  // and whole texts, such as the folder-named FolderOwner prompt, in one list.
  std::vector<std::wstring> Keys() const {
    std::vector<std::wstring> keys;
    for (const FlowPrompt& p : prompts) keys.push_back(p.key.empty() ? p.text : p.key);
    return keys;
  }
};

// The unpacker as the flow drives it: what it was told; the test answers for it.
struct UnpackerLog {
  // The request the flow gave the last unpacker it made. It also holds the delegate that Answer
  // reports to.
  StreamUnpackRequest request;
  bool started = false;
  bool cancelled = false;
  // The byte ranges told to the unpacker. They accumulate, so Has(0, 4000) is true only once every
  // byte of the 4000-byte package has been told.
  base::ByteRanges in;
  // Reports a result to the flow, but only while the request still names a delegate. After Reset
  // the request is empty, so nothing is delivered.
  void Answer(StreamUnpackResult result) {
    StreamUnpackOutcome outcome;
    outcome.result = result;
    if (StreamUnpackDelegate* flow = request.delegate.get()) flow->OnStreamUnpacked(outcome);
  }
};

// An unpacker that does no work: each call is recorded in the shared log, and results come only
// from UnpackerLog::Answer.
struct ScriptedUnpacker : StreamUnpacker {
  explicit ScriptedUnpacker(std::shared_ptr<UnpackerLog> log) : log(std::move(log)) {}
  // The assigned value, true, is what is returned, so starting always succeeds.
  bool Start() override { return log->started = true; }
  void Arrived(uint64_t start, uint64_t end) override { log->in.Add(start, end); }
  void Cancel() override { log->cancelled = true; }
  std::shared_ptr<UnpackerLog> log;
};

// The run's settings: every prompt's text names its key.
RunSettings UnitSettings() {
  RunSettings settings;
  // Each of these keys is given its own name as text, so a prompt's text equals its key and a test
  // can tell which prompt was shown.
  for (const wchar_t* key : {L"ServiceError", L"Downloading", L"Installed", L"Fileoccupied", L"Authority", L"Reboot",
                             L"Character", L"Fat", L"Resolution", L"DiskSpace", L"64error"})
    settings.prompts.byKey[key] = key;
  // The low-disk prompt is built from two halves placed around the drive letter. With drive C it
  // reads "Low disk space on C: drive.", the text the disk test expects.
  settings.prompts.byKey[L"FREEDISK1"] = L"Low disk space on ";
  settings.prompts.byKey[L"FREEDISK2"] = L": drive.";
  // {0} is where the folder is placed, giving, for example, FolderOwner C:\PlovexFlowUnit\Plovex
  // in the road table.
  settings.prompts.byKey[L"FolderOwner"] = L"FolderOwner {0}";
  settings.prompts.byKey[L"FolderFileSystem"] = L"FolderFileSystem {0}";
  settings.prompts.byKey[L"StartFromShortcut"] = L"StartFromShortcut";
  settings.prompts.byKey[L"InstallPathRefused"] = L"InstallPathRefused {0}";
  // The default install folder, which the hold is expected to name when there is no custom panel
  // and no earlier installation.
  settings.installFolder.folder = L"C:\\PlovexFlowUnit\\Plovex";
  settings.product.productFolder = L"Plovex";
  settings.languageTag = L"lan_en";
  return settings;
}

// One flow on its fakes.
class FlowUnitTest : public ::testing::Test {
 protected:
  // The transport, store and effects all share the one fake clock, so advancing it drives timers
  // in every fake.
  FlowUnitTest() : transport_(&clock_), store_(&clock_), effects_(&clock_), settings_(UnitSettings()) {}

  // A flow on the fixture's fakes and settings; `streaming`: the package
  // unpacks while it arrives.
  void MakeFlow(bool streaming = false) {
    FlowParts parts;
    parts.transport = &transport_;
    parts.clock = &clock_;
    parts.store = &store_;
    parts.effects = &effects_;
    if (streaming) {
      // The factory reads unpacker_ each time it runs. A test that swaps unpacker_ for a new log
      // therefore gets the next unpacker's record there, while the old log keeps the earlier one.
      parts.makeUnpacker = [this](const StreamUnpackRequest& request) {
        unpacker_->request = request;
        return std::unique_ptr<StreamUnpacker>(new ScriptedUnpacker(unpacker_));
      };
    }
    flow_.reset(new CInstallFlow(settings_, parts));
    // The view serves both as observer and as trace, so states, prompts and events all land in one
    // place.
    flow_->SetObserver(&view_);
    flow_->SetTrace(&view_);
  }

  // A fresh machine for the next case of a table (the settings stay as the case set them).
  void Reset() {
    // The flow is destroyed first, while the fakes it points to are still whole, and then every
    // fake is rebuilt on a fresh clock. The clock object stays at the same address, so the
    // pointers the fakes hold remain valid.
    flow_.reset();
    clock_ = FakeClock();
    transport_.requests.clear();
    store_ = FakeStore(&clock_);
    effects_ = FakeEffects(&clock_);
    view_ = View();
    *unpacker_ = UnpackerLog();
  }
  void Open() {
    // Reports the window shown in true colour, then runs whatever is due at the current time. That
    // is when the preparation and the query's first request happen in these tests.
    flow_->OnWindowShown(true);
    clock_.RunDue();
  }
  // Opened, the package known and Install clicked: the download runs.
  void ClickInstall(const InstallChoice& choice = InstallChoice()) {
    Open();
    // ASSERT_NO_FATAL_FAILURE stops the helper if the query or probe was not the single open
    // request it expects.
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());
    ASSERT_NO_FATAL_FAILURE(AnswerProbe());
    flow_->Install(choice);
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
  // Ends the single open probe with a length of 4000, matching kAnswer's size.
  void AnswerProbe() {
    auto live = transport_.Live(TransferKind::kProbe);
    ASSERT_EQ(live.size(), 1u);
    net::TransferEnd end;
    end.succeeded = true;
    end.length = 4000;
    live[0]->End(end);
  }
  // Runs due work so the range requests exist, moves each live range to its end and completes it,
  // then advances one second for the steps that follow the last byte.
  void FinishDownload() {
    clock_.RunDue();
    for (auto& r : transport_.Live(TransferKind::kRange)) {
      r->Progress(r->request.end);
      r->Succeed();
    }
    clock_.Advance(1000);
  }

  FakeClock clock_;
  ScriptedTransport transport_;
  FakeStore store_;
  FakeEffects effects_;
  RunSettings settings_;
  View view_;
  std::shared_ptr<UnpackerLog> unpacker_ = std::make_shared<UnpackerLog>();
  std::unique_ptr<CInstallFlow> flow_;
};

// ---- whole roads ----------------------------------------------------------------

struct Road {
  const char* name;
  // The run.
  bool unattended = false;
  bool previous = false;   // an earlier installation is there
  bool streaming = false;  // the package unpacks while it arrives
  InstallChoice choice = InstallChoice();
  std::vector<int> answers = {};  // to the prompts, in order
  // The machine.
  bool refuseFolders = false;
  // The reason the hold gives when it refuses. It is read only when refuseFolders is set.
  AdminFolderStatus refusedBecause = AdminFolderStatus::kForeignOwner;
  bool noAccessLists = false;  // the folder's drive stores none
  bool nameFits = true;
  // Makes every extraction attempt fail. The road then expects the Fileoccupied prompt and a
  // close.
  bool filesFail = false;
  bool installersFail = false;
  bool noPlayer = false;
  bool reboot = false;
  bool playerStarts = true;
  // When false, the complete panel is left waiting, so the road ends in kComplete and not kEnded.
  bool clickStart = true;  // Start is clicked on the complete panel
  // What must happen.
  std::vector<std::string> calls = {};
  std::vector<std::wstring> prompts = {};  // their keys (or texts)
  // The state the flow must be in at the end of the road. It defaults to kEnded, so only roads
  // that stop early name another.
  FlowState end = FlowState::kEnded;
  std::vector<FlowEnd> ends = {};
};

// The upgrade panel's choice: the keep-data box shown, and whether it is ticked. In the roads an
// unticked box leads to the Installed confirmation.
InstallChoice KeepData(bool keep) {
  InstallChoice choice;
  choice.keepDataBox = true;
  choice.keepData = keep;
  return choice;
}

// The custom panel's choice: the typed folder and whether a shortcut is made. Without one,
// "register" replaces "register+shortcut" in the log.
InstallChoice Custom(const wchar_t* folder, bool shortcut) {
  InstallChoice choice;
  choice.customPanel = true;
  choice.folderText = folder;
  choice.shortcut = shortcut;
  return choice;
}

// Prepared, the package named (other packages of earlier runs go), and the
// folders held.
const std::vector<std::string> kAnswered = {"prepare", "others-go"};
// The log up to the moment the download may begin: prepared, other packages gone, the folders
// held, and "backup" logged after the hold.
const std::vector<std::string> kPrepared = {"prepare", "others-go", "hold", "backup"};
// Returns a with b appended. a is taken by value, so the constants it is given are never changed.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(FlowUnitTest, WholeRoadsFromTheWindowToEveryEnd) {
  const FlowEnd kHide = FlowEnd::kHideAndClose;
  const FlowEnd kClose = FlowEnd::kClose;
  // Each road sets up the machine, then runs open, query, probe, Install (unless unattended), the
  // download and the Start click, and finally compares the effects log, prompt keys, final state
  // and ends. Roads refused before any fetch skip the download steps.
  const Road roads[] = {
      {.name = "fresh install, unpacked after the download, player started",
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers", "register+shortcut", "clean", "start"}),
       .ends = {kHide}},
      {.name = "fresh install, unpacked while it arrives",
       .streaming = true,
       .calls = With(kPrepared, {"commit", "conf:lan_jp", "installers", "register+shortcut", "clean", "start"}),
       .ends = {kHide}},
      {.name = "upgrade keeping the data: the service's language is not taken",
       .previous = true,
       .choice = KeepData(true),
       .calls = With(kPrepared, {"extract(standard shortcuts go)", "conf:lan_en", "installers", "register+shortcut",
                                 "clean", "start"}),
       .ends = {kHide}},
      {.name = "upgrade dropping the data, confirmed",
       .previous = true,
       .choice = KeepData(false),
       .answers = {1},
       .calls = With(kPrepared, {"extract(all shortcuts go)", "conf:lan_en", "installers", "register+shortcut",
                                 "clean", "start"}),
       .prompts = {L"Installed"},
       .ends = {kHide}},
      {.name = "upgrade dropping the data, declined",
       .previous = true,
       .choice = KeepData(false),
       .answers = {0},
       .calls = kAnswered,
       .prompts = {L"Installed"},
       .end = FlowState::kChoosing},
      {.name = "-auto upgrade: no click, the shortcuts stay, the complete panel waits",
       .unattended = true,
       .previous = true,
       .streaming = true,
       .clickStart = false,
       .calls = With(kPrepared, {"commit", "conf:lan_en", "installers", "register+shortcut"}),
       .end = FlowState::kComplete},
      {.name = "restart needed, accepted",
       .answers = {1},
       .reboot = true,
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers", "register+shortcut", "restart", "clean"}),
       .prompts = {L"Reboot"},
       .ends = {kHide}},
      {.name = "restart needed, -auto, nobody answers: no restart, the run ends",
       .unattended = true,
       .previous = true,
       .answers = {kNobodyThere},
       .reboot = true,
       .calls = With(kPrepared, {"extract", "conf:lan_en", "installers", "register+shortcut", "clean"}),
       .prompts = {L"Reboot"},
       .ends = {kHide}},
      {.name = "the shell cannot start the player: the user is told",
       .playerStarts = false,
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers", "register+shortcut", "clean", "start"}),
       .prompts = {L"StartFromShortcut"},
       .ends = {kHide}},
      {.name = "custom folder without the shortcut",
       .choice = Custom(L"C:\\Games\\Plovex", false),
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers", "register", "clean", "start"}),
       .ends = {kHide}},
      {.name = "custom folder outside the code page: told, and nothing starts",
       .choice = Custom(L"C:\\Games\\Plovex", true),
       .nameFits = false,
       .calls = kAnswered,
       .prompts = {L"Character"},
       .end = FlowState::kChoosing},
      {.name = "install folder not an administrator's: nothing is fetched",
       .refuseFolders = true,
       .calls = {"prepare", "others-go", "hold"},
       .prompts = {L"FolderOwner C:\\PlovexFlowUnit\\Plovex"},
       .ends = {kClose}},
      {.name = "install folder on a drive without access lists: told why, nothing is fetched",
       .noAccessLists = true,
       .calls = {"prepare", "others-go"},
       .prompts = {L"FolderFileSystem"},
       .end = FlowState::kChoosing},
      {.name = "the hold finds the drive without access lists: its reason, nothing is fetched",
       .refuseFolders = true,
       .refusedBecause = AdminFolderStatus::kNoAccessLists,
       .calls = {"prepare", "others-go", "hold"},
       .prompts = {L"FolderFileSystem C:\\PlovexFlowUnit\\Plovex"},
       .ends = {kClose}},
      {.name = "-auto, folder refused: the reason shows and closes itself",
       .unattended = true,
       .answers = {kNobodyThere},
       .refuseFolders = true,
       .calls = {"prepare", "others-go", "hold"},
       .prompts = {L"FolderOwner C:\\PlovexFlowUnit\\Plovex"},
       .ends = {kClose}},
      {.name = "every extraction attempt failed",
       .filesFail = true,
       .calls = With(kPrepared, {"extract"}),
       .prompts = {L"Fileoccupied"},
       .ends = {kClose}},
      {.name = "the engine installer failed",
       .installersFail = true,
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers"}),
       .prompts = {L"Authority"},
       .ends = {kClose}},
      {.name = "the package brought no player",
       .noPlayer = true,
       .calls = With(kPrepared, {"extract", "conf:lan_jp", "installers"}),
       .prompts = {L"ServiceError"},
       .ends = {kClose}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Reset();
    view_.script = road.answers;
    // Reset keeps the settings, so each road starts again from UnitSettings before setting its own
    // switches.
    settings_ = UnitSettings();
    settings_.switches.unattended = road.unattended;
    // An earlier installation at E:\Old\Plovex turns the run into an upgrade. The checks below
    // expect that folder to be held, and the language to stay lan_en instead of the service's
    // lan_jp.
    if (road.previous) effects_.preparation.previousPath = L"E:\\Old\\Plovex";
    effects_.refuseFolders = road.refuseFolders;
    effects_.refuseFoldersBecause = road.refusedBecause;
    effects_.noAccessLists = road.noAccessLists;
    effects_.nameFits = road.nameFits;
    effects_.filesInPlace.success = !road.filesFail;
    // A road without a player also marks the installers as failed. playerMissing is what sets it
    // apart, and it ends on ServiceError instead of the Authority key that an ordinary installer
    // failure carries here.
    effects_.installers.success = !road.installersFail && !road.noPlayer;
    effects_.installers.playerMissing = road.noPlayer;
    if (road.installersFail) effects_.installers.promptKey = L"Authority";
    effects_.installers.rebootNeeded = road.reboot;
    effects_.playerStarts = road.playerStarts;
    MakeFlow(road.streaming);

    Open();
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());
    ASSERT_NO_FATAL_FAILURE(AnswerProbe());
    // An unattended run starts without a click. Open plus the answers are enough to reach the
    // download.
    if (!road.unattended) flow_->Install(road.choice);
    clock_.RunDue();
    // The download runs only when the flow reached downloading and range requests exist. Roads
    // refused at the hold, the folder check or the confirmation skip it.
    if (flow_->state() == FlowState::kDownloading && !transport_.Live(TransferKind::kRange).empty()) {
      ASSERT_NO_FATAL_FAILURE(FinishDownload());
      if (road.streaming) {
        // When streaming, all 4000 bytes must have reached the unpacker before it answers kStaged.
        // Without that answer the flow would wait.
        EXPECT_TRUE(unpacker_->in.Has(0, 4000)) << "every byte reached the unpacker";
        unpacker_->Answer(StreamUnpackResult::kStaged);
      }
      // One more second for the commit or extraction and the installers to run after the last
      // byte.
      clock_.Advance(1000);
    }
    if (flow_->state() == FlowState::kComplete && road.clickStart) {
      flow_->StartPlayer();
      clock_.Advance(1000);
    }

    EXPECT_EQ(effects_.calls, road.calls);
    EXPECT_EQ(view_.Keys(), road.prompts);
    EXPECT_EQ(flow_->state(), road.end) << FlowStateName(flow_->state());
    EXPECT_EQ(view_.ends, road.ends);
    // Unattended prompts close themselves after 60000 ms; attended ones have 0 and wait for the
    // person.
    for (const FlowPrompt& prompt : view_.prompts) {
      // Unattended, what must be seen closes itself; attended, it waits for the person.
      EXPECT_EQ(prompt.closeAfterMs, road.unattended ? 60000 : 0) << "prompt " << std::string(prompt.key.begin(), prompt.key.end());
    }
    // Every road that reached the installers must have kept the folders held while their files
    // changed.
    if (std::find(road.calls.begin(), road.calls.end(), "installers") != road.calls.end())
      EXPECT_TRUE(effects_.heldWhileChanging) << "the folders stay held while their files change";
    // Only a fresh install through the default panel that got as far as the hold is expected to
    // hold the default folder.
    if (!road.choice.customPanel && !road.previous && std::find(road.calls.begin(), road.calls.end(), "hold") !=
                                                           road.calls.end())
      EXPECT_EQ(effects_.heldFolder, L"C:\\PlovexFlowUnit\\Plovex");
    // A custom folder whose name fits the code page is what gets registered, exactly as typed.
    if (road.choice.customPanel && road.nameFits) EXPECT_EQ(effects_.registeredFolder, road.choice.folderText);
    if (road.previous && std::find(road.calls.begin(), road.calls.end(), "hold") != road.calls.end())
      EXPECT_EQ(effects_.heldFolder, L"E:\\Old\\Plovex") << "an upgrade installs over the earlier installation";
  }
}

// The stage moves ahead of the state: Install sets the downloading stage at once. The states then
// pass in order from preparing to installing, with no prompt along the way.
TEST_F(FlowUnitTest, InstallClickLeadsFromChoosingThroughTheDownloadToTheExtraction) {
  MakeFlow();
  Open();
  EXPECT_EQ(flow_->state(), FlowState::kChoosing);
  EXPECT_TRUE(flow_->prepared());
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  EXPECT_EQ(flow_->stage(), FlowStage::kDownloading);
  // Keeps the installers from finishing, so the flow stays in installing for the checks that
  // follow.
  effects_.holdInstallers = true;
  clock_.RunDue();
  for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
  clock_.RunDue();
  EXPECT_EQ(view_.states, (std::vector<FlowState>{FlowState::kPreparing, FlowState::kChoosing,
                                                   FlowState::kDownloading, FlowState::kExtracting,
                                                   FlowState::kInstalling}));
  EXPECT_EQ(flow_->stage(), FlowStage::kInstalling);
  EXPECT_TRUE(view_.prompts.empty());
  // Three seconds into installing, the first bar value above 0.8 is expected to be exactly 0.811.
  clock_.Advance(3000);
  auto creep = std::find_if(view_.bars.begin(), view_.bars.end(), [](float bar) { return bar > 0.8f; });
  ASSERT_NE(creep, view_.bars.end());
  EXPECT_FLOAT_EQ(*creep, 0.811f) << "the installing creep starts where the download left off";
  // Without streaming, the store checks the whole package against the answer's md5.
  EXPECT_EQ(store_.checkedMd5, "0123456789abcdef0123456789abcdef");
}

// Install before the answer sets the stage, but there is no probe and no hold until the package is
// known. Once query and probe are answered, the four range requests start at that same clock time.
TEST_F(FlowUnitTest, InstallBeforeTheAnswerWaitsForThePackageAndGoesOnWhenItComes) {
  MakeFlow();
  Open();
  flow_->Install(InstallChoice());
  EXPECT_EQ(flow_->stage(), FlowStage::kDownloading);
  clock_.Advance(1000);
  EXPECT_EQ(transport_.Count(TransferKind::kProbe), 0);
  EXPECT_TRUE(effects_.calls == std::vector<std::string>{"prepare"}) << "nothing is held before the package is known";
  const uint32_t answered = clock_.NowMs();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  clock_.RunDue();
  auto ranges = transport_.Live(TransferKind::kRange);
  // The 4000-byte package is split into four range requests.
  ASSERT_EQ(ranges.size(), 4u);
  EXPECT_EQ(ranges[0]->startedAt, answered) << "not at the next look";
}

TEST_F(FlowUnitTest, APromptOpenWhenThePackageIsReadyHoldsTheFilesUntilItIsAnswered) {
  MakeFlow();
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  view_.script = {kHoldOpen};
  // The close question during the download is held open. The download still finishes behind it,
  // but the state waits on the answer.
  flow_->RequestClose(CloseSource::kCloseButton);
  ASSERT_TRUE(view_.open);
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  EXPECT_EQ(flow_->state(), FlowState::kDownloading) << "nothing goes on behind the question";
  EXPECT_EQ(flow_->stage(), FlowStage::kInstalling);
  effects_.holdInstallers = true;
  // No keeps the run going. The state then catches up with the installing stage, and nothing ends.
  view_.open(false);  // "no": the download goes on
  clock_.RunDue();
  EXPECT_EQ(flow_->state(), FlowState::kInstalling);
  EXPECT_TRUE(view_.ends.empty());
}

// The close rule of every stage, and whose question it asks. An "-auto"
// run's person can cancel too: the question is theirs, so it is shown.
TEST_F(FlowUnitTest, CloseFollowsTheStage) {
  // Each case brings a flow to one stage, asks to close it from a given source, answers the
  // question if there is one, and checks the ends, refusals, stopped flag and transfers.
  enum Where { kChoosing, kDownloading, kInstalling, kComplete };
  struct Case {
    const char* name;
    Where where;
    bool unattended;
    CloseSource source;
    int answer;
    bool asks;
    std::wstring key;  // the question's key
    std::vector<FlowEnd> ends;
    bool refused;
  } cases[] = {
      {"choosing, yes", kChoosing, false, CloseSource::kCloseButton, 1, true, L"", {FlowEnd::kClose}, false},
      {"choosing, no", kChoosing, false, CloseSource::kCloseButton, 0, true, L"", {}, false},
      {"downloading, yes", kDownloading, false, CloseSource::kCloseButton, 1, true, L"Downloading",
       {FlowEnd::kClose}, false},
      {"downloading from the system menu, yes", kDownloading, false, CloseSource::kSystemMenu, 1, true, L"",
       {FlowEnd::kClose}, false},
      {"downloading, no", kDownloading, false, CloseSource::kCloseButton, 0, true, L"Downloading", {}, false},
      {"-auto downloading, yes", kDownloading, true, CloseSource::kCloseButton, 1, true, L"Downloading",
       {FlowEnd::kClose}, false},
      {"installing", kInstalling, false, CloseSource::kCloseButton, 1, false, L"", {}, true},
      {"complete", kComplete, false, CloseSource::kCloseButton, 1, false, L"", {FlowEnd::kHideAndClose}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    settings_.switches.unattended = c.unattended;
    MakeFlow();
    Open();
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());
    if (c.where != kChoosing) {
      ASSERT_NO_FATAL_FAILURE(AnswerProbe());
      if (!c.unattended) flow_->Install(InstallChoice());
      clock_.RunDue();
      // Four live ranges confirm the download is running before the close is asked.
      ASSERT_EQ(transport_.Live(TransferKind::kRange).size(), 4u);
    }
    if (c.where == kInstalling || c.where == kComplete) {
      // For installing, the installers are held so the flow stays there. For complete, they
      // finish, and one more second reaches the complete panel.
      effects_.holdInstallers = c.where == kInstalling;
      for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
      clock_.RunDue();
      if (c.where == kComplete) clock_.Advance(1000);
      if (c.where == kInstalling) {
        ASSERT_EQ(flow_->stage(), FlowStage::kInstalling);
      } else {
        ASSERT_EQ(flow_->state(), FlowState::kComplete);
      }
    }
    view_.script = {c.answer};
    // Counts prompts from this point, so that only a question asked by the close is checked.
    const size_t prompts_before = view_.prompts.size();
    flow_->RequestClose(c.source);
    ASSERT_EQ(view_.prompts.size() - prompts_before, c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(view_.prompts.back().kind, PromptKind::kQuestion);
      EXPECT_EQ(view_.prompts.back().key, c.key);
      EXPECT_EQ(view_.prompts.back().closeAfterMs, 0) << "the person who asked answers";
    }
    clock_.RunDue();
    EXPECT_EQ(view_.ends, c.ends);
    EXPECT_EQ(view_.refusals, c.refused ? 1 : 0);
    // The flow counts as stopped exactly when the close produced an end.
    EXPECT_EQ(flow_->stopped(), !c.ends.empty());
    if (!c.ends.empty()) {
      // After a close, every request ever made must be finished. After a declined close during the
      // download, all four ranges stay live.
      for (auto& r : transport_.requests) EXPECT_FALSE(r->live()) << "a transfer runs on after the close";
    } else if (c.where == kDownloading) {
      EXPECT_EQ(transport_.Live(TransferKind::kRange).size(), 4u);
    }
  }
}

// A malformed answer leads to one notice and a close. After that, Install, a close request and 60
// seconds add no request and no prompt.
TEST_F(FlowUnitTest, RefusedAnswerEndsTheFlowBehindOneFatalPrompt) {
  MakeFlow();
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery("<html>"));
  ASSERT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.prompts[0].kind, PromptKind::kNotice);
  EXPECT_EQ(view_.ends, std::vector<FlowEnd>{FlowEnd::kClose});
  EXPECT_TRUE(flow_->stopped());
  flow_->Install(InstallChoice());
  flow_->RequestClose(CloseSource::kCloseButton);
  clock_.Advance(60000);
  EXPECT_EQ(transport_.requests.size(), 1u) << "nothing goes on after the fatal prompt";
  EXPECT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.states.back(), FlowState::kEnded);
}

TEST_F(FlowUnitTest, WithoutTrueColourEveryActionEndsInTheResolutionPrompt) {
  MakeFlow();
  // False here means the window lacks true colour. Nothing is requested even after a second, and
  // the flow stays opening.
  flow_->OnWindowShown(false);
  clock_.Advance(1000);
  EXPECT_EQ(flow_->state(), FlowState::kOpening);
  EXPECT_EQ(transport_.requests.size(), 0u) << "nothing is asked before the window is ready";
  // RefuseWhileOpening returns true and shows the Resolution prompt once, followed by one end.
  EXPECT_TRUE(flow_->RefuseWhileOpening());
  ASSERT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.prompts[0].text, L"Resolution");
  EXPECT_EQ(view_.ends.size(), 1u);
}

// The script holds any prompt open forever. The upgrade can therefore reach complete only if the
// flow shows no prompt at all.
TEST_F(FlowUnitTest, UnattendedUpgradeIsNotHeldByANotice) {
  settings_.switches.unattended = true;
  view_.script = {kHoldOpen};  // a prompt shown would hold the road for ever
  MakeFlow();
  Open();
  EXPECT_EQ(flow_->stage(), FlowStage::kDownloading) << "no click needed";
  // The service stays silent past its patience: logged and reported, not shown.
  const uint32_t began = clock_.NowMs();
  // Fails each query and advances in 100 ms steps until the retry is open. This repeats until the
  // trace shows query-unanswered, capped at 120 seconds of clock.
  while (!view_.Saw("query-unanswered") && clock_.NowMs() - began < 120000) {
    auto live = transport_.Live(TransferKind::kMemory);
    ASSERT_EQ(live.size(), 1u);
    live[0]->Fail();
    while (transport_.Live(TransferKind::kMemory).empty()) clock_.Advance(100);
  }
  EXPECT_TRUE(view_.prompts.empty());
  EXPECT_TRUE(view_.Saw("query-unanswered"));
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  EXPECT_EQ(flow_->state(), FlowState::kComplete);
  EXPECT_TRUE(view_.prompts.empty());
}

// Each case sets the free bytes of the work area and of C:, plus the drive check made at the
// click. A shortfall must end the run before any range request or hold.
TEST_F(FlowUnitTest, NoRoomForThePackageOrItsFilesIsToldBeforeAnyByteIsFetched) {
  struct Case {
    const char* name;
    uint64_t work_free;
    uint64_t install_free;
    bool install_drive_room;  // the drive check at the click
    std::wstring prompt;      // the fatal prompt ("" when it downloads)
  } cases[] = {
      {"room everywhere", 1 << 30, 1 << 30, true, L""},
      {"work area full", 3000, 1 << 30, true, L"DiskSpace"},
      {"install drive too small for the unpacked files", 1 << 30, 8000, true, L"Low disk space on C: drive."},
      {"install drive below the minimum at the click", 1 << 30, 1 << 30, false, L"Low disk space on C: drive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    effects_.freeBytes = {{effects_.preparation.packageFolder.folder, c.work_free}, {L"C:\\", c.install_free}};
    // The check made at the Install click. When it fails, the same low-disk text is shown as when
    // the drive is too small.
    effects_.roomToInstall = c.install_drive_room;
    MakeFlow();
    Open();
    ASSERT_NO_FATAL_FAILURE(AnswerQuery());  // a package of 4000 bytes
    ASSERT_NO_FATAL_FAILURE(AnswerProbe());
    flow_->Install(InstallChoice());
    clock_.RunDue();
    const bool downloads = c.prompt.empty();
    EXPECT_EQ(transport_.Count(TransferKind::kRange) > 0, downloads);
    if (downloads) {
      EXPECT_TRUE(view_.prompts.empty());
      continue;
    }
    ASSERT_EQ(view_.prompts.size(), 1u);
    EXPECT_EQ(view_.prompts[0].kind, PromptKind::kNotice);
    EXPECT_EQ(view_.prompts[0].text, c.prompt);
    EXPECT_EQ(view_.ends.size(), 1u);
    EXPECT_TRUE(std::find(effects_.calls.begin(), effects_.calls.end(), "hold") == effects_.calls.end())
        << "no folder is made for an installation that cannot fit";
  }
}

// A refused "-installpath:" is shown where the user can choose another; an
// unattended run fails rather than install elsewhere, and says why.
TEST_F(FlowUnitTest, RefusedInstallPathIsShownToChooseAnotherOrFailsUnattendedWithItsReason) {
  // The refused path and its reason are set once; Reset keeps them for both passes.
  settings_.installFolder.requested = L"C:\\Windows\\Plovex";
  settings_.installFolder.refusedBecause = "a system folder";
  for (bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    Reset();
    // Attended, the notice is answered yes. Unattended, nobody answers and the notice closes
    // itself.
    view_.script = {unattended ? kNobodyThere : 1};
    settings_.switches.unattended = unattended;
    MakeFlow();
    // The refusal becomes known only during the preparation that Open runs.
    EXPECT_EQ(flow_->refusedFolder(), L"") << "not known before the preparation";
    Open();
    ASSERT_EQ(view_.prompts.size(), 1u);
    EXPECT_EQ(view_.prompts[0].text, L"InstallPathRefused C:\\Windows\\Plovex") << "the folder is named";
    if (unattended) {
      EXPECT_EQ(view_.ends, std::vector<FlowEnd>{FlowEnd::kClose}) << "it fails instead of installing elsewhere";
      EXPECT_EQ(view_.prompts[0].closeAfterMs, 60000) << "shown, and it closes itself";
      EXPECT_TRUE(transport_.requests.empty());
    } else {
      EXPECT_EQ(flow_->state(), FlowState::kChoosing);
      EXPECT_EQ(flow_->refusedFolder(), L"C:\\Windows\\Plovex") << "the custom panel shows it";
      EXPECT_EQ(view_.prompts[0].key, L"InstallPathRefused");
      EXPECT_TRUE(view_.ends.empty());
    }
  }
}

// Three picks of the same folder: the first is not told, FAT32 gives the Fat notice, and a drive
// without access lists gives FolderFileSystem naming the folder.
TEST_F(FlowUnitTest, AFolderPickedOnAFat32DriveIsTold) {
  MakeFlow();
  Open();
  flow_->OnFolderPicked(L"E:\\Games");
  EXPECT_TRUE(view_.prompts.empty());
  effects_.fat32 = true;
  flow_->OnFolderPicked(L"E:\\Games");
  ASSERT_EQ(view_.prompts.size(), 1u);
  EXPECT_EQ(view_.prompts[0].key, L"Fat");
  // A drive without access lists (FAT32 is one) is refused, and says so.
  effects_.noAccessLists = true;
  flow_->OnFolderPicked(L"E:\\Games");
  ASSERT_EQ(view_.prompts.size(), 2u);
  EXPECT_EQ(view_.prompts[1].key, L"FolderFileSystem");
  EXPECT_EQ(view_.prompts[1].text, L"FolderFileSystem E:\\Games");
}

// The folders are held from their check until the product is registered:
// the steps that change them keep the hold, and it ends after the records.
TEST_F(FlowUnitTest, TheFolderHoldLastsUntilTheRecordsAreWritten) {
  MakeFlow();
  Open();
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  flow_->Install(InstallChoice());
  clock_.RunDue();
  ASSERT_EQ(effects_.calls, kPrepared);
  // lastHold expires once nothing holds the folders any more. It is still alive right after the
  // hold, while the download is under way.
  ASSERT_FALSE(effects_.lastHold.expired());
  ASSERT_NO_FATAL_FAILURE(FinishDownload());
  ASSERT_EQ(flow_->state(), FlowState::kComplete);
  EXPECT_TRUE(effects_.heldWhileChanging);
  EXPECT_TRUE(effects_.holdAliveAtRegister) << "the records point into a folder nobody could swap";
  EXPECT_TRUE(effects_.lastHold.expired()) << "and nothing holds the folders after them";
}

// The package goes to the work area: it starts coming while the install
// folders are being held, and nothing unpacks into them, or is installed,
// before they are.
TEST_F(FlowUnitTest, ThePackageComesWhileTheFoldersAreHeldAndNothingUnpacksBeforeThem) {
  // The hold's answer is delayed, and bytes arrive first. Nothing may be unpacked or committed
  // until the hold answers, and a refused hold stops the download.
  enum Before { kSomeBytes, kEveryByte, kRefused };
  struct Case {
    const char* name;
    bool streaming;
    Before before;  // what happens before the hold answers
    const char* files;  // how the files come in place ("": they do not)
  } cases[] = {
      {"some bytes, unpacked as they come", true, kSomeBytes, "commit"},
      {"every byte, unpacked as they come", true, kEveryByte, "commit"},
      {"every byte, unpacked after the download", false, kEveryByte, "extract"},
      {"the folder refused", true, kRefused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Installer failure ends every case at the same point, after the files are in place.
    effects_.installers.success = false;  // the road ends at the installers
    // The hold does not answer by itself. effects_.pendingHold is the callback the test calls to
    // give the answer.
    effects_.holdLater = true;
    effects_.refuseFolders = c.before == kRefused;
    MakeFlow(c.streaming);
    ASSERT_NO_FATAL_FAILURE(ClickInstall());
    ASSERT_TRUE(effects_.pendingHold) << "the hold is under way";
    auto first = transport_.RangeAt(0);
    ASSERT_TRUE(first) << "the package comes before the hold's answer";
    EXPECT_TRUE(view_.Saw("download-start"));
    first->Progress(500);
    // For kEveryByte the whole package arrives before the hold answers. For kSomeBytes only bytes
    // 0 to 500 of the first range do.
    if (c.before == kEveryByte) {
      for (auto& r : transport_.Live(TransferKind::kRange)) {
        r->Progress(r->request.end);
        r->Succeed();
      }
    }
    clock_.Advance(1000);
    EXPECT_FALSE(unpacker_->started) << "nothing unpacks into folders not yet held";
    EXPECT_EQ(effects_.calls, With({"prepare", "others-go"}, {"hold"}));
    EXPECT_EQ(flow_->state(), FlowState::kDownloading);

    // The hold answers now, and the work that waited for it runs.
    effects_.pendingHold();
    clock_.RunDue();
    if (c.before == kRefused) {
      ASSERT_EQ(view_.prompts.size(), 1u);
      EXPECT_EQ(view_.prompts[0].text, L"FolderOwner C:\\PlovexFlowUnit\\Plovex");
      EXPECT_TRUE(transport_.Live(TransferKind::kRange).empty()) << "the download stops with the refusal";
      EXPECT_FALSE(unpacker_->started);
      flow_->Stop();
      continue;
    }
    // When streaming, the hold starts the unpacker, and the unpacker is told every byte that
    // arrived before it.
    EXPECT_EQ(unpacker_->started, c.streaming) << "the hold starts the unpacker";
    if (c.streaming) {
      EXPECT_TRUE(unpacker_->in.Has(0, 500)) << "with every byte that came before it";
      EXPECT_EQ(unpacker_->in.Has(0, 4000), c.before == kEveryByte);
      // With only 500 bytes in, the rest is fetched before the unpacker answers staged.
      if (c.before != kEveryByte) ASSERT_NO_FATAL_FAILURE(FinishDownload());
      unpacker_->Answer(StreamUnpackResult::kStaged);
    }
    clock_.Advance(1000);
    EXPECT_EQ(effects_.calls, With(kPrepared, {c.files, "conf:lan_jp", "installers"}));
    EXPECT_TRUE(effects_.heldWhileChanging);
    flow_->Stop();
  }
}

// Over all 64 pairs of the eight states, a move is allowed only to the next state in list order,
// or to kEnded from any state but kEnded. For example, choosing to downloading and choosing to
// ended are allowed; choosing to extracting and ended to ended are not.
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

// Which road the package takes once the unpacker has spoken, and when: the
// staged package moves the flow on without a second check; a mismatch ends
// it; an archive the decoder could not follow, a fallback or a close hands
// the package to the download's own check and the extraction after it.
TEST_F(FlowUnitTest, UnpackerDecidesTheRoadAfterTheLastByte) {
  // Each case picks the unpacker's result and when it comes relative to the range ends. It then
  // checks whether the files were committed or extracted, whether the download checked the md5,
  // and whether the unpacker was cancelled.
  enum When { kBeforeTheEnd, kBeforeTheLastEnd, kAfterTheEnd };
  struct Case {
    const char* name;
    StreamUnpackResult result;
    When when;
    bool fallback;       // a range fails for good first
    std::string files;   // how the files came in place ("" : they did not)
    bool downloadCheck;  // the download checked the package itself
    bool cancelled;      // the unpacker was told to stop
  } cases[] = {
      {"staged", StreamUnpackResult::kStaged, kAfterTheEnd, false, "commit", false, false},
      // Every byte told, and staged, before the last request's end came.
      {"staged before the last end", StreamUnpackResult::kStaged, kBeforeTheLastEnd, false, "commit", false, false},
      {"mismatch", StreamUnpackResult::kMismatch, kAfterTheEnd, false, "", false, false},
      {"refused early", StreamUnpackResult::kNotStreamable, kBeforeTheEnd, false, "extract", true, true},
      {"refused at the end", StreamUnpackResult::kNotStreamable, kAfterTheEnd, false, "extract", true, true},
      {"staging failed", StreamUnpackResult::kFailed, kBeforeTheEnd, false, "extract", true, true},
      {"fallback", StreamUnpackResult::kCancelled, kAfterTheEnd, true, "extract", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    effects_.installers.success = false;  // the road ends at the installers
    MakeFlow(true);
    ASSERT_NO_FATAL_FAILURE(ClickInstall());
    auto first = transport_.RangeAt(0);
    ASSERT_TRUE(first);
    first->Progress(500);
    ASSERT_TRUE(unpacker_->started) << "the first bytes start the unpacker";
    // The unpacker writes the package under a name ending in its md5, checks the same md5, and
    // targets the default install folder.
    EXPECT_EQ(unpacker_->request.packagePath, L"C:\\work\\pkg\\PlovexPackage-0123456789abcdef0123456789abcdef");
    EXPECT_EQ(unpacker_->request.md5, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(unpacker_->request.target.folder, L"C:\\PlovexFlowUnit\\Plovex");
    EXPECT_TRUE(unpacker_->in.Has(0, 500));
    if (c.fallback) {
      // The first range fails kSegmentRetryLimit plus one times, waiting kRetryDelayEndMs after
      // each. The test then expects a whole-file transfer, which it ends successfully.
      for (uint32_t failure = 0; failure <= kSegmentRetryLimit; ++failure) {
        transport_.RangeAt(0)->Fail();
        clock_.Advance(kRetryDelayEndMs);
      }
      EXPECT_TRUE(unpacker_->cancelled) << "the whole file starts over: the unpacker stops";
      net::TransferEnd whole;
      whole.succeeded = true;
      transport_.Live(TransferKind::kWholeFile)[0]->End(whole);
    } else {
      // kBeforeTheEnd answers while the ranges are still open. kBeforeTheLastEnd first brings
      // every range to its end byte and answers before any of them succeeds.
      if (c.when == kBeforeTheEnd) unpacker_->Answer(c.result);
      if (c.when == kBeforeTheLastEnd) {
        for (auto& r : transport_.Live(TransferKind::kRange)) r->Progress(r->request.end);
        unpacker_->Answer(c.result);
      }
      for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
      clock_.RunDue();
      if (c.when == kAfterTheEnd) {
        EXPECT_TRUE(unpacker_->in.Has(0, 4000));
        // With every byte in but no answer from the unpacker, the flow stays downloading and the
        // store has not checked the md5.
        EXPECT_EQ(flow_->state(), FlowState::kDownloading) << "nothing is installed before the unpacker's word";
        EXPECT_TRUE(store_.checkedMd5.empty());
        unpacker_->Answer(c.result);
      }
    }
    clock_.Advance(1000);
    const bool committed = std::find(effects_.calls.begin(), effects_.calls.end(), "commit") != effects_.calls.end();
    const bool extracted = std::find(effects_.calls.begin(), effects_.calls.end(), "extract") != effects_.calls.end();
    EXPECT_EQ(committed, c.files == "commit");
    EXPECT_EQ(extracted, c.files == "extract");
    EXPECT_EQ(!store_.checkedMd5.empty(), c.downloadCheck);
    EXPECT_EQ(unpacker_->cancelled, c.cancelled);
    // The mismatch case places no files. It must show a prompt and end the run once.
    if (c.files.empty()) {
      ASSERT_FALSE(view_.prompts.empty());
      EXPECT_EQ(view_.ends.size(), 1u) << "a package that is not the one named ends the road";
    }
    flow_->Stop();
  }
}

// Stop is called either while unpacking, or after staged files wait behind a held close question.
// The first cancels the unpacker; the second cancels nothing and deletes what was staged.
TEST_F(FlowUnitTest, CloseWhileUnpackingStopsTheUnpackerAndDiscardsWhatWasStaged) {
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "unpacking");
    Reset();
    MakeFlow(true);
    ASSERT_NO_FATAL_FAILURE(ClickInstall());
    transport_.RangeAt(0)->Progress(100);
    ASSERT_TRUE(unpacker_->started);
    view_.script = {kHoldOpen};
    if (staged) {
      flow_->RequestClose(CloseSource::kCloseButton);  // the files wait behind the question
      for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
      unpacker_->Answer(StreamUnpackResult::kStaged);
      clock_.RunDue();
    }
    flow_->Stop();
    EXPECT_EQ(unpacker_->cancelled, !staged);
    // The late kCancelled answer still leaves the flow ended.
    unpacker_->Answer(StreamUnpackResult::kCancelled);
    EXPECT_EQ(flow_->state(), FlowState::kEnded);
    const bool discarded = std::find(effects_.calls.begin(), effects_.calls.end(), "discard") != effects_.calls.end();
    EXPECT_EQ(discarded, staged) << "files staged but never committed are deleted";
  }
}

}  // namespace

namespace {

// "Yes" to the close while the package arrives is a pause: the package
// keeps its one name and its journal names what arrived; the next start
// with the same package asks only for the rest.
TEST_F(FlowUnitTest, CloseWhileDownloadingKeepsTheJournalAndTheNextStartGoesOn) {
  MakeFlow();
  ASSERT_NO_FATAL_FAILURE(ClickInstall());
  const std::wstring package = L"C:\\work\\pkg\\PlovexPackage-0123456789abcdef0123456789abcdef";
  EXPECT_EQ(flow_->packagePath(), package);
  // Each of the four ranges gets 600 bytes from its start, so the journal must hold 4 x 600 = 2400
  // bytes.
  for (auto& r : transport_.Live(TransferKind::kRange)) r->Progress(r->request.start + 600);
  view_.script = {1};
  flow_->RequestClose(CloseSource::kCloseButton);
  clock_.RunDue();
  ASSERT_EQ(view_.ends.size(), 1u);
  EXPECT_TRUE(std::find(effects_.calls.begin(), effects_.calls.end(), "clean") == effects_.calls.end())
      << "the package folder is kept";
  ASSERT_FALSE(store_.saves.empty()) << "the close writes the journal";
  const base::ByteRanges kept = store_.saves.back().ranges;
  EXPECT_EQ(kept.Bytes(), 4u * 600);

  // The next start, with the same package.
  clock_ = FakeClock();
  // The fakes are rebuilt by hand instead of with Reset, because the store must start with the
  // journal's ranges already present.
  transport_.requests.clear();
  store_ = FakeStore(&clock_);
  store_.present = kept;
  effects_ = FakeEffects(&clock_);
  view_ = View();
  MakeFlow();
  ASSERT_NO_FATAL_FAILURE(ClickInstall());
  EXPECT_EQ(store_.foundFor, package) << "it looks for the same file";
  EXPECT_TRUE(view_.Saw("resumed"));
  uint64_t asked = 0;
  for (auto& r : transport_.Live(TransferKind::kRange)) {
    // No range may begin on a byte already present. Together the ranges ask for 4000 - 2400 = 1600
    // bytes.
    EXPECT_FALSE(kept.Has(r->request.start, r->request.start + 1)) << "a byte that is in is asked for again";
    asked += r->request.end - r->request.start;
  }
  EXPECT_EQ(asked, 4000u - kept.Bytes());
  flow_->Stop();
}

// While the service does not answer, and while the network is gone, the
// download panel says the download waits; once things move it says so no more.
TEST_F(FlowUnitTest, DownloadPanelSaysItWaitsForTheServiceOrTheNetwork) {
  MakeFlow();
  Open();
  flow_->Install(InstallChoice());
  net::TransferEnd nothing;
  // An empty end counts as no answer from the service. The download panel's waiting flag goes from
  // false, given at the click, to true.
  transport_.Live(TransferKind::kMemory)[0]->End(nothing);
  EXPECT_EQ(view_.waiting, (std::vector<bool>{false, true})) << "the service does not answer";
  while (transport_.Live(TransferKind::kMemory).empty()) clock_.Advance(100);
  ASSERT_NO_FATAL_FAILURE(AnswerQuery());
  ASSERT_FALSE(view_.waiting.empty());
  EXPECT_FALSE(view_.waiting.back()) << "answered";
  ASSERT_NO_FATAL_FAILURE(AnswerProbe());
  clock_.RunDue();
  // Every connection finds no network for a while.
  const uint32_t lost = clock_.NowMs();
  // For ten seconds of clock, every live range ends with the no-network error at its own start. By
  // then the panel must say it waits, and the trace must show waiting.
  while (clock_.NowMs() - lost < 10000) {
    for (auto& r : transport_.Live(TransferKind::kRange)) {
      net::TransferEnd end;
      end.error = net::FETCH_ERROR_NO_NETWORK;
      end.position = r->request.start;
      r->End(end);
    }
    clock_.Advance(100);
  }
  EXPECT_TRUE(view_.waiting.back());
  EXPECT_TRUE(view_.Saw("waiting"));
  while (transport_.Live(TransferKind::kRange).empty()) clock_.Advance(100);
  auto back = transport_.Live(TransferKind::kRange)[0];
  // Bytes arriving on a restarted range clear the waiting flag within a second, without any
  // prompt.
  back->Progress(back->request.start + 100);
  clock_.Advance(1000);
  EXPECT_FALSE(view_.waiting.back()) << "bytes come again";
  EXPECT_TRUE(view_.prompts.empty());
  flow_->Stop();
}

// Resumed bytes that turn out not to be the package's: the unpacker's
// mismatch starts the package over from nothing, unpacked anew as it
// comes; a second mismatch ends the road.
TEST_F(FlowUnitTest, MismatchOfAResumedPackageStartsItOverOnce) {
  // The file already holds bytes 0 to 2000 from an earlier run. When streaming, the unpacker gets
  // them from the file as soon as it starts.
  store_.present.Add(0, 2000);
  MakeFlow(true);
  ASSERT_NO_FATAL_FAILURE(ClickInstall());
  ASSERT_TRUE(unpacker_->started);
  EXPECT_TRUE(unpacker_->in.Has(0, 2000)) << "the bytes in are unpacked from the file";
  for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
  clock_.RunDue();
  // Swaps in a new log so the next unpacker the factory makes is recorded apart from the first,
  // which still answers through its own request.
  const std::shared_ptr<UnpackerLog> first = unpacker_;
  unpacker_ = std::make_shared<UnpackerLog>();
  first->Answer(StreamUnpackResult::kMismatch);
  clock_.RunDue();
  EXPECT_TRUE(view_.prompts.empty()) << "no failure yet";
  EXPECT_EQ(flow_->state(), FlowState::kDownloading);
  // After the first mismatch the file is made anew at 4000 bytes, and the download asks again from
  // byte 0.
  EXPECT_EQ(store_.preallocated, 4000u) << "from nothing, in a file made anew";
  auto ranges = transport_.Live(TransferKind::kRange);
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges[0]->request.start, 0u);
  ranges[0]->Progress(100);
  ASSERT_TRUE(unpacker_->started) << "a new unpacker for the new bytes";
  for (auto& r : transport_.Live(TransferKind::kRange)) r->Succeed();
  clock_.RunDue();
  // A second mismatch on the fresh package shows a prompt and ends the run.
  unpacker_->Answer(StreamUnpackResult::kMismatch);
  clock_.RunDue();
  ASSERT_FALSE(view_.prompts.empty());
  EXPECT_EQ(view_.ends.size(), 1u) << "the second mismatch ends the road";
}

}  // namespace
