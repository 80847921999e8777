// The downloader's main window: its controls and panels, the stage machine,
// the closing rules and the prompts. It leads the installation from the first
// click to the started player; the download-information query
// (installer/info_query.h) and the package download
// (installer/package_download.h) are units of their own that it owns and
// forwards the fetch jobs' calls to; the extraction and installer steps run on
// the file thread (installer/extract_step.h, installer/install_steps.h).
#pragma once
#include <windows.h>
#include <memory>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "installer/banner_carousel.h"
#include "installer/download_figures.h"
#include "installer/extract_step.h"
#include "installer/flow_failure.h"
#include "installer/flow_preparation.h"
#include "installer/flow_views.h"
#include "installer/window_shake.h"
#include "installer/info_query.h"
#include "installer/install_steps.h"
#include "installer/package_download.h"
#include "net/curl_file_download.h"
#include "net/fetch_jobs.h"
#include "system/install_prompts.h"
#include "ui/trans_window_ex.h"
#include "ui/utility_window.h"

// Stages of the window; they only move forwards.
enum FlowStage { kStageChoosing = 1, kStageDownloading = 2, kStageInstalling = 3, kStageComplete = 4 };


// Private message of the main window, accepted and ignored.
const UINT kMsgIgnored = 0x1120E;


class CWebGameWindowEx : public CTransWindowEx<CWebGameWindowEx>,
                         public FetchURLDelegate,
                         public FetchFileDelegate,
                         public BreakPointFetchDelegate,
                         public UpLoadByGetDelegate,
                         public UpLoadErrorByGetDelegate,
                         public BreakFetchApkDelegate,
                         public CLibcurlCallback,
                         public TestBreakPointDelegate,
                         public PostDataServerDelegate,
                         public BreakFetchRcPackDelegate,
                         public InfoQueryDelegate,
                         public PackageDownloadDelegate,
                         public ExtractStepDelegate,
                         public InstallStepsDelegate,
                         public IMainWindowHost,
                         public IPromptPresenter {
 public:
  CWebGameWindowEx();
  ~CWebGameWindowEx() override;

  // IMainWindowHost
  bool CreateMainWindow(const std::wstring& layoutName) override;
  void OnEditPopupClosed(HWND popup) override;
  // Restore on hand-over: a second start brings this window forward.
  void OnAnotherInstance() override;

  // IPromptPresenter (the environment checks show their prompts through it).
  int ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) override;
  void CloseMainWindow() override;

  // The fetch jobs' delegate interfaces: forwarded to the query and the download.
  void OnUrlFetched(std::string response) override;
  void OnFileFetched(bool succeeded, FetchResult* result) override;
  void OnFileProgress(float progress) override;
  void OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) override;
  void OnSegmentProgress(float progress) override;
  void OnRangeProbed(bool succeeded, FetchResult* result) override;
  // CLibcurlCallback: a direct call on the UI thread (the download's own
  // transfer reports through a relay).
  void OnCurlProgress(int tag, double total, double received) override;
  // Delegates that no job of this flow calls.
  void OnUploadedByGet(bool succeeded) override;
  void OnErrorUploadedByGet(bool succeeded) override;
  void OnApkFetched(bool succeeded, FetchResult* result, CBreakPointFetchApk* job) override;
  void OnApkProgress(float progress) override;
  void OnPosted(bool succeeded) override;
  void OnRcPackFetched(bool succeeded) override;

  // InfoQueryDelegate
  void OnInfoAnswered(const std::wstring& language) override;
  void OnInfoFailed(FlowFailure failure) override;
  void OnInfoUnanswered() override;
  void OnQueryEvent(const char* event) override;
  // PackageDownloadDelegate
  void OnDownloadProgress(float fraction, bool exact) override;
  void OnDownloadFailed(FlowFailure failure) override;
  void OnPackageReady() override;
  void OnDownloadStartedOver() override;
  void OnDownloadEvent(const char* event) override;
  // ExtractStepDelegate
  void OnExtractFinished(ExtractOutcome outcome) override;
  // InstallStepsDelegate: the installers have ended (the bar shows `fraction`).
  void OnInstallersEnded(float fraction) override;
  void OnInstallStepsDone(const InstallStepsResult& result) override;

  // Window base hooks.
  void OnControlsCreated() override;
  void OnAppeared() override;
  void OnCloseCleanup() override;
  LRESULT OnCheckPathMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // Paints the banner carousel over the background.
  void DrawBackground(HDC dc) override;

  // The fatal prompt: kind 1 with `text`, modal; the window closes afterwards.
  void ShowFatalPrompt(std::wstring text);

  // State read by the flow's tests and the window's own steps.
  int stage() const { return stage_; }
  bool abortFlag() const { return abortFlag_; }
  bool downloadDone() const { return downloadDone_; }
  bool overlayInstall() const { return overlayInstall_; }
  int downloadMode() const { return download_.mode(); }
  float progressValue() const;
  bool carouselOn() const { return carousel_.on(); }
  int carouselPicture() const { return carousel_.picture(); }
  int carouselAlpha() const { return carousel_.alpha(); }

  // UI-thread steps, also posted as closures.
  void OnPrepared(PreparationResult result);
  void StartQuery();
  void StartAutoUpgrade();
  void StartDownloadStage();
  void TryDownloadComplete();
  void OnCleanupDone();
  void InstallingCreepStep();
  void CarouselStep();
  void CloseAfterCompletion();

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

 private:
  // Where the installing stage is: the extraction, then the installers.
  enum InstallPhase { kPhaseNone, kPhaseExtracting, kPhaseInstallers, kPhaseDone };

  void OnPreparationChecked(const std::wstring& previous_path);

  // Control helpers.
  CBaseElementCtl* Control(const wchar_t* id) { return FindControl(id); }
  void Show(const wchar_t* id, bool on);
  void Enable(const wchar_t* id, bool on);
  bool IsChecked(const wchar_t* id);
  void SetChecked(const wchar_t* id, bool on);
  void SetText(const wchar_t* id, const std::wstring& text);
  void Redraw();
  void SizeWindow(int w, int h);
  void Notify(const char* event);
  // Shows, hides and enables the controls of `view` and sizes the window.
  void ApplyView(FlowView view);

  // The one way to stop: sets abortFlag and stops the query and the download.
  void Stop();
  // Logs and reports `failure`, then shows its fatal prompt.
  void FailWith(FlowFailure failure, int detail = 0);

  // User actions.
  int OnCloseClick();
  int OnMinimizeClick();
  int OnLicenceBox(const wchar_t* box, const wchar_t* button);
  int OnOpenCustomPanel();
  int OnFoldCustomPanel();
  int OnBrowse();
  int OnInstallClick();
  int OnStartClick();
  // True when the window may not act yet (the opening has not finished):
  // the exit event and the fatal Resolution prompt follow.
  bool RefuseWhileNotReady();
  void CustomInstall();
  bool ValidateInstallPathText(const std::wstring& text);
  void EnterDownloadStage();
  void PostOldInstallCleanup(bool keep_data, bool then_start_download);
  void CloseOnCompletePanel();
  void Shake();
  void OnShakeTimer();
  void BringToFront();

  void FinishDownload();
  void Completion();
  void ShowDownloadProgress(float fraction);
  // Size, speed and time left of the download at `fraction` of the package.
  void ShowDownloadFigures(float fraction);
  void SetBar(float value);
  void StartInstallingCreep();
  void PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms = 0);
  base::WeakPtr<CWebGameWindowEx>* NewWeak() { return weakOwner_.NewWeakPtr(this); }

  // The download-information query and the package download, with their jobs.
  CInfoQuery query_;
  CPackageDownload download_;
  // Owned jobs that this flow never starts.
  std::unique_ptr<CUpLoadByPost> uploadJob_;
  std::unique_ptr<CBreakPointFetchApk> apkJob_;

  int stage_ = kStageChoosing;
  InstallPhase installPhase_ = kPhaseNone;
  bool abortFlag_ = false;
  bool downloadDone_ = false;
  bool windowNotReady_ = true;
  bool overlayInstall_ = false;
  bool hadEarlierInstall_ = false;
  bool customPanelOpen_ = false;
  bool waitingForUrl_ = false;  // the download stage waits for the package URL
  bool rebootNeeded_ = false;
  std::wstring promptText_;
  std::string exitReason_;
  std::wstring chosenLanguage_;
  std::vector<std::string> oldShortcutNames_;
  // Banner carousel state.
  CBannerCarousel carousel_;
  // The environment checks have passed (installation may start) and the
  // custom folder text is valid.
  bool prepared_ = false;
  bool pathValid_ = true;
  // The custom panel's shortcut box (on unless the user unticked it).
  bool wantShortcut_ = true;
  float installingProgress_ = 0.0f;
  CDownloadFigures figures_;
  int figuresShown_ = 0;  // which of size, speed and time left are shown
  CWindowShake shake_;
  base::scoped_refptr<CExtractStep> extractStep_;
  base::scoped_refptr<CInstallSteps> installSteps_;
  base::WeakOwner weakOwner_;
};

// Validity of an installation folder text as the user types it (the shape
// rules only; the folder checks of the environment come on top).
bool IsWellFormedInstallPath(const std::wstring& text);

// Registers the install flow's main window and URL builder with the utility
// window; called before the utility window is created.
void RegisterInstallFlow();
