// The install flow: from the window's opening to the started player. It owns
// the download-information query and the package download, decides the road
// (unpacking while the package arrives or after it, what becomes of an
// earlier installation) and has every effect on the machine done through
// its parts (installer/flow/flow_parts.h), in one explicit state whose moves
// and close rules are tables. It tells one observer (the window) what to
// show and asks it for the prompts; the window forwards the user's commands.
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/run_settings.h"
#include "base/thread_checker.h"
#include "base/weak_ptr.h"
#include "installer/cache/package_download.h"
#include "installer/cache/package_folder.h"
#include "installer/flow/flow_failure.h"
#include "installer/flow/flow_observer.h"
#include "installer/flow/flow_parts.h"
#include "installer/flow/flow_state.h"
#include "installer/install_target.h"
#include "installer/query/info_query.h"
#include "installer/staging/stream_unpack.h"

// Validity of an installation folder text as the user types it (the shape
// rules only; the folder checks of the environment come on top).
bool IsWellFormedInstallPath(const std::wstring& text);

// What the user chose when clicking Install.
struct InstallChoice {
  bool customPanel = false;     // the custom panel was open
  std::wstring folderText;      // the custom panel's folder text
  bool keepDataBox = false;     // the keep-data box exists
  bool keepData = false;        // and is ticked
  bool shortcut = true;         // the desktop shortcut box (or no such box)
};

class CInstallFlow : public InfoQueryDelegate, public PackageDownloadDelegate, public StreamUnpackDelegate {
 public:
  CInstallFlow(const RunSettings& settings, FlowParts parts);
  ~CInstallFlow() override;

  // The one observer (the window); set before its opening ends, and kept
  // (or null) for the flow's life.
  void SetObserver(InstallFlowObserver* observer) { observer_ = observer; }
  // Where the whole-program tests observe the flow (may be null).
  void SetTrace(FlowTrace* trace) { trace_ = trace; }

  // Commands of the window.
  // The window's opening has finished; without a true-colour display the
  // flow stays in the opening state.
  void OnWindowShown(bool true_color);
  // True when the action must be refused (still opening): the exit event and
  // the fatal Resolution prompt follow.
  bool RefuseWhileOpening();
  void Install(const InstallChoice& choice);
  // A folder the user picked in the folder dialog: a FAT32 drive is told.
  void OnFolderPicked(const std::wstring& folder);
  void RequestClose(CloseSource source);
  void StartPlayer();
  // The window is going away: the one stop. The flow ends; nothing moves after it.
  void Stop();

  // The custom panel's folder text is acceptable (its shape and the folder rules).
  bool IsAcceptableFolderText(const std::wstring& text) const;

  FlowState state() const { return state_; }
  FlowStage stage() const;
  bool stopped() const { return state_ == FlowState::kEnded; }
  bool prepared() const { return state_ == FlowState::kChoosing; }
  bool overlayInstall() const { return old_ != OldInstall::kNone; }
  DownloadMode downloadMode() const { return download_.mode(); }
  // An "-installpath:" the folder rule refused, for the custom panel to show
  // (empty when there was none).
  std::wstring refusedFolder() const;
  // The earlier installation's folder, once the preparation found one.
  const std::wstring& previousFolder() const { return target_.previousFolder; }
  const std::wstring& installFolder() const { return target_.folder; }
  const std::wstring& packagePath() const { return download_.started() ? download_.path() : packageFolder_.path; }
  // The package as the download knows it (its size may be the server's).
  const PackageDescription& package() const { return download_.package(); }
  const InstallTarget& target() const { return target_; }

 private:
  // InfoQueryDelegate
  void OnInfoAnswered(const PackageDescription& package, const std::wstring& language) override;
  void OnInfoFailed(FlowFailure failure, int detail) override;
  void OnInfoUnanswered() override;
  void OnQueryEvent(const char* event) override;
  void OnInfoRetryLater() override;
  // PackageDownloadDelegate
  void OnDownloadProgress(float share, float transferred) override;
  void OnDownloadFailed(FlowFailure failure) override;
  void OnPackageReady() override;
  void OnDownloadStartedOver() override;
  void OnDownloadEvent(const char* event) override;
  void OnPackageBytes(uint64_t start, uint64_t end) override;
  void OnPackageArrived() override;
  void OnDownloadResumed(uint64_t present) override;
  void OnNetworkWait(bool waiting) override;
  void OnDownloadRestarted() override;
  // StreamUnpackDelegate
  void OnUnpackWants(uint64_t start, uint64_t end) override;
  void OnStreamUnpacked(const StreamUnpackOutcome& outcome) override;

  void MoveTo(FlowState state);
  void After(int delay_ms, void (CInstallFlow::*step)());
  void Notify(const char* event);
  // Tells the window what to show (whether the download waits added).
  void Show(FlowProgress progress);
  void ShowWaiting();

  // Prompts. Every answer comes through its callback, later.
  // A question or notice the road raises: unattended, it is logged and takes
  // its answer at once (a notice never holds the road).
  void Ask(const FlowPrompt& prompt, std::function<void(bool yes)> then);
  // A question the person asked for (the close button): always shown.
  void AskPerson(const FlowPrompt& prompt, std::function<void(bool yes)> then);
  // A prompt that must be seen even unattended (a fatal reason, the restart
  // question): shown, and closing itself with its cautious answer when
  // nobody answers.
  void AskEvenUnattended(FlowPrompt prompt, std::function<void(bool yes)> then);
  void Present(const FlowPrompt& prompt, std::function<void(bool yes)> then);
  std::wstring Prompt(const wchar_t* key) const;
  // The fatal end: the flow stops, the reason shows, the window closes.
  void Fatal(const std::wstring& text);
  void FailWith(FlowFailure failure, int detail = 0);
  // The end of the flow: it stops and the window goes (after `hide` first).
  void End(FlowEnd end);

  void OnPrepared(PreparationResult result);
  void StartAutoUpgrade();
  void CustomInstall(const InstallChoice& choice);
  // The install folder's drive and name; false (after the prompt) when refused.
  // The prompt of a folder the folder checks refused (`status` says why).
  std::wstring FolderRefusalText(const std::wstring& folder, AdminFolderStatus status) const;
  bool JudgeFolder(const std::wstring& folder, bool fatal);
  void EnterDownloadStage();
  void StartDownloadStage();
  void OnFoldersHeld(FolderHold hold);
  // Room for the package in the work area and for its unpacked files on the
  // install drive; false (after its fatal prompt) when there is none.
  bool CheckRoom();
  void TryDownloadComplete();
  // Makes and starts the unpacker; false (streaming given up) when it cannot.
  bool StartUnpacker();
  // Unpacking while the package arrives is given up: the package is
  // checked and unpacked after its download.
  void GiveUpStreaming();
  void PackageReady();
  void OnFilesInPlace(ExtractOutcome outcome);
  void InstallingCreepStep();
  void OnInstallStepsDone(InstallStepsResult result);
  void Completion(bool reboot);
  void CloseOnCompletePanel();
  void PlayerNotStarted();

  const RunSettings settings_;
  InstallFlowObserver* observer_ = nullptr;
  FlowTrace* trace_ = nullptr;
  FlowParts parts_;
  CInfoQuery query_;
  CPackageDownload download_;
  FlowState state_ = FlowState::kOpening;
  PackagePhase package_ = PackagePhase::kUnknown;
  UnpackRoad unpack_ = UnpackRoad::kNone;
  OldInstall old_ = OldInstall::kNone;
  InstallTarget target_;
  PackageFolder packageFolder_;
  std::wstring chosenLanguage_;
  std::unique_ptr<StreamUnpacker> unpacker_;
  // The install folders, held from their check until the product is registered.
  std::shared_ptr<InstallFolderHold> hold_;
  int promptsOpen_ = 0;
  bool wantShortcut_ = true;
  // Waiting for the network (the download) or for the service (the query).
  struct Waits {
    bool network = false;
    bool service = false;
    bool any() const { return network || service; }
  } waits_;
  // The progress last shown (its bar creeps while installing; 1: the
  // installers ended).
  FlowProgress shown_;
  base::ThreadChecker thread_;
  base::WeakOwner weakOwner_;
};
