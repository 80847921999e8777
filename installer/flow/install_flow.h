// The install flow: from the window's opening to the started player. It owns
// the download-information query, the package download, the extraction step,
// the installer steps and the records they write, in one explicit state
// whose moves are one table; it has one stop. It tells one observer (the
// window) what to show and asks it for the prompts; the window forwards the
// user's commands. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/ref_counted.h"
#include "base/thread_checker.h"
#include "base/weak_ptr.h"
#include "installer/staging/extract_step.h"
#include "installer/flow/flow_failure.h"
#include "installer/flow/flow_preparation.h"
#include "installer/query/info_query.h"
#include "installer/steps/install_steps.h"
#include "installer/cache/package_download.h"
#include "installer/staging/stream_unpack.h"
#include "system/install_prompts.h"

enum class FlowState {
  kOpening,      // the window's opening has not finished: every action is refused
  kPreparing,    // the environment checks and the earlier installation, on the file thread
  kChoosing,     // the main or custom panel: Install may be clicked
  kDownloading,  // the package is being fetched and checked
  kExtracting,   // the package is being unpacked
  kInstalling,   // the product's installers run
  kComplete,     // the Start button shows
  kEnded,        // closed, failed or the player started: nothing goes on
};

// Validity of an installation folder text as the user types it (the shape
// rules only; the folder checks of the environment come on top).
bool IsWellFormedInstallPath(const std::wstring& text);

// Whether the flow may move from `from` to `to`.
bool IsFlowMove(FlowState from, FlowState to);
const char* FlowStateName(FlowState state);

// The prompt the flow wants shown. `kind` is one of kFlowPrompt* (flow_prompt.h).
struct FlowPrompt {
  std::wstring key;   // the prompt table's key ("" for the dialog's own quit question)
  std::wstring text;  // the text to show
  int kind = 1;
};

// What the progress bar and the download figures show.
struct FlowProgress {
  float bar = 0.0f;           // the bar's value (0..1)
  bool download = false;      // a download share: the figures follow it
  float fraction = 0.0f;      // the share the transfer under way has brought (the figures)
  uint64_t total = 0;         // the package's size
  bool startedOver = false;   // the transfer starts again from its first byte (or from `fraction`)
  // The download waits for the network or for the service: the panel says
  // so where the speed shows.
  bool waiting = false;
};

enum class FlowEnd {
  kClose,          // close the window
  kHideAndClose,   // hide it first (the complete panel, the player's start)
};

class InstallFlowObserver {
 public:
  virtual void OnFlowState(FlowState state) = 0;
  virtual void OnFlowProgress(const FlowProgress& progress) = 0;
  // Shows `prompt`; `answer` gets 1 for the affirmative button, else 0.
  // The window's prompts are modal: it answers before it returns.
  virtual void AskUser(const FlowPrompt& prompt, std::function<void(int answer)> answer) = 0;
  // A close that the flow refuses while it installs: the window shakes.
  virtual void OnCloseRefused() = 0;
  virtual void OnFlowEnded(FlowEnd end) = 0;
  // A point of the flow that the whole-program tests observe.
  virtual void OnFlowEvent(const char* event) = 0;

 protected:
  virtual ~InstallFlowObserver() = default;
};

// What the user chose when clicking Install.
struct InstallChoice {
  bool customPanel = false;     // the custom panel was open
  std::wstring folderText;      // the custom panel's folder text
  bool keepDataBox = false;     // the keep-data box exists
  bool keepData = false;        // and is ticked
  bool shortcut = true;         // the desktop shortcut box (or no such box)
};

// Where a close request comes from.
enum class CloseSource { kCloseButton, kSystemMenu };

// The flow's collaborators; the program's by default, a test's in tests.
struct FlowParts {
  net::Transport* transport = nullptr;
  base::Clock* clock = nullptr;
  PackageStore* store = nullptr;
  // The file-thread preparation (environment checks, earlier installation,
  // package folder); answers on the flow's thread.
  std::function<void(std::function<void(PreparationResult)>)> prepare;
  // Free bytes on the volume of a folder (UINT64_MAX: not known).
  std::function<uint64_t(const std::wstring& folder)> freeBytes;
  // Unpacks while the package arrives (into a staging folder, committed
  // once the MD5 matched); none: the package is unpacked after its download.
  std::function<std::unique_ptr<StreamUnpacker>(const StreamUnpackRequest&)> makeUnpacker;
  uint64_t pieceBytes = kPieceBytes;
  static FlowParts Program();
};

class CInstallFlow : public InfoQueryDelegate,
                     public PackageDownloadDelegate,
                     public ExtractStepDelegate,
                     public InstallStepsDelegate,
                     public StreamUnpackDelegate,
                     public IPromptPresenter {
 public:
  CInstallFlow(InstallFlowObserver* observer, FlowParts parts);
  ~CInstallFlow() override;

  // Commands of the window.
  // The window's opening has finished; without a true-colour display the
  // flow stays in the opening state.
  void OnWindowShown(bool true_color);
  // True when the action must be refused (still opening): the exit event and
  // the fatal Resolution prompt follow.
  bool RefuseWhileOpening();
  void Install(const InstallChoice& choice);
  void RequestClose(CloseSource source);
  void StartPlayer();
  // The window is going away: the one stop.
  void Stop();

  // The custom panel's folder text is acceptable (its shape and the folder rules).
  static bool IsAcceptableFolderText(const std::wstring& text);

  FlowState state() const { return state_; }
  // 1 choosing, 2 downloading, 3 installing, 4 complete.
  int stage() const;
  bool stopped() const { return stopped_; }
  bool prepared() const { return prepared_; }
  bool overlayInstall() const { return overlayInstall_; }
  int downloadMode() const { return download_.mode(); }
  // An "-installpath:" the folder rule refused, for the custom panel to show
  // (empty when there was none).
  const std::wstring& refusedFolder() const { return refusedFolder_; }
  // The earlier installation's folder, once the preparation found one.
  const std::wstring& previousFolder() const { return previousFolder_; }
  const std::wstring& installFolder() const { return installFolder_; }
  const std::wstring& packagePath() const { return download_.started() ? download_.path() : packagePath_; }
  // The package as the download knows it (its size may be the server's).
  const PackageDescription& package() const { return download_.package(); }

  // IPromptPresenter: the environment checks' prompts, shown by the window.
  int ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) override;
  void CloseMainWindow() override;

 private:
  // InfoQueryDelegate
  void OnInfoAnswered(const PackageDescription& package, const std::wstring& language) override;
  void OnInfoFailed(FlowFailure failure, int detail) override;
  void OnInfoUnanswered() override;
  void OnQueryEvent(const char* event) override;
  // PackageDownloadDelegate
  void OnDownloadProgress(float share, float transferred) override;
  void OnDownloadFailed(FlowFailure failure) override;
  void OnPackageReady() override;
  void OnDownloadStartedOver() override;
  void OnDownloadEvent(const char* event) override;
  void OnPackageBytes(uint64_t start, uint64_t end) override;
  void OnPackageArrived() override;
  // StreamUnpackDelegate
  void OnUnpackWants(uint64_t start, uint64_t end) override;
  void OnStreamUnpacked(const StreamUnpackOutcome& outcome) override;
  // ExtractStepDelegate
  void OnExtractFinished(ExtractOutcome outcome) override;
  // InstallStepsDelegate
  void OnInstallersEnded(float fraction) override;
  void OnInstallStepsDone(const InstallStepsResult& result) override;

  void MoveTo(FlowState state);
  void After(int delay_ms, void (CInstallFlow::*step)());
  void Notify(const char* event);
  void Ask(const FlowPrompt& prompt, std::function<void(int)> then);
  // The fatal prompt: the flow stops, the prompt shows, the window closes.
  void Fatal(const std::wstring& text);
  void FailWith(FlowFailure failure, int detail = 0);
  void End(FlowEnd end);

  void OnPrepared(PreparationResult result);
  void StartAutoUpgrade();
  void CustomInstall(const InstallChoice& choice);
  void EnterDownloadStage();
  void StartDownloadStage();
  // Room for the package in the work area and for its unpacked files on the
  // install drive; false (after its fatal prompt) when there is none.
  bool CheckRoom();
  void PostOldInstallCleanup(bool keep_data, bool then_start_download);
  // What runs on the file thread before the install folder's files change:
  // the product's processes stop, and the earlier installation's cleanup.
  std::function<void()> BeforeFilesChange() const;
  void TryDownloadComplete();
  // The unpacking while the package arrives is given up: the package is
  // checked and unpacked after its download.
  void GiveUpStreaming();
  // Staged and checked: the product's processes stop and the staged files
  // move into the install folder.
  void CommitStaged();
  void ReportDownloadFinishOnce();
  void InstallingCreepStep();
  void Completion();
  void CloseOnCompletePanel();

  InstallFlowObserver* observer_;
  FlowParts parts_;
  CInfoQuery query_;
  CPackageDownload download_;
  FlowState state_ = FlowState::kOpening;
  bool stopped_ = false;
  bool prepared_ = false;
  bool downloadDone_ = false;
  bool overlayInstall_ = false;
  bool hadEarlierInstall_ = false;
  bool packageKnown_ = false;
  bool waitingForUrl_ = false;
  bool wantShortcut_ = true;
  bool rebootNeeded_ = false;
  // "-auto": nobody is there to click; no prompt may hold the road.
  bool unattended_ = false;
  int promptsOpen_ = 0;
  std::wstring previousFolder_;
  std::wstring refusedFolder_;
  std::wstring installFolder_;
  std::wstring packageFolder_;
  std::wstring packagePath_;
  PackageDescription package_;
  std::wstring chosenLanguage_;
  std::vector<std::string> oldShortcutNames_;
  float installingProgress_ = 0.0f;
  bool installersEnded_ = false;
  base::scoped_refptr<CExtractStep> extractStep_;
  std::unique_ptr<StreamUnpacker> unpack_;
  bool streamGivenUp_ = false;
  bool packageArrived_ = false;   // every byte is in; the unpacker checks them
  bool staged_ = false;           // the unpacker staged a package whose MD5 matched
  bool committing_ = false;
  bool downloadFinishReported_ = false;
  bool oldInstallCleanup_ = false;       // an earlier installation is replaced
  bool oldCleanupStandardOnly_ = true;   // its data is kept: only the standard shortcuts go
  base::scoped_refptr<CInstallSteps> installSteps_;
  base::ThreadChecker thread_;
  base::WeakOwner weakOwner_;
};
