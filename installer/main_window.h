// The downloader's main window and the controller of the whole installation:
// the choosing panels, the download-information query, the package download,
// the extraction and installer steps, the completion and the product start.
#pragma once
#include <windows.h>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/weak_ptr.h"
#include "installer/download_figures.h"
#include "installer/extract_step.h"
#include "installer/install_steps.h"
#include "net/curl_file_download.h"
#include "net/fetch_jobs.h"
#include "system/install_prompts.h"
#include "ui/trans_window_ex.h"
#include "ui/utility_window.h"

// Stages of the window; they only move forwards.
enum FlowStage { kStageChoosing = 1, kStageDownloading = 2, kStageInstalling = 3, kStageComplete = 4 };

// Download modes: 0 until the range probe has answered.
enum DownloadMode { kModeUnknown = 0, kModeSingleStream = 1, kModeSegmented = 2 };

const int kSegmentCount = 4;
// A segment is retried this many times; the next failure switches to the
// whole-file transfer.
const uint32_t kSegmentRetryLimit = 20;

// Client sizes of the window.
const int kWindowWidth = 652;
const int kWindowHeight = 412;
const int kCustomWindowHeight = 516;

// Private messages of the main window.
const UINT kMsgCheckInstallPath = 0x2EE2;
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

  // FetchURLDelegate: the download-information answer.
  void OnUrlFetched(std::string response) override;
  // FetchFileDelegate: the single-stream download.
  void OnFileFetched(bool succeeded, FetchResult* result) override;
  void OnFileProgress(float progress) override;
  // BreakPointFetchDelegate: the four segments.
  void OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) override;
  void OnSegmentProgress(float progress) override;
  // UpLoadByGetDelegate, UpLoadErrorByGetDelegate
  void OnUploadedByGet(bool succeeded) override;
  void OnErrorUploadedByGet(bool succeeded) override;
  // BreakFetchApkDelegate
  void OnApkFetched(bool succeeded, FetchResult* result, CBreakPointFetchApk* job) override;
  void OnApkProgress(float progress) override;
  // CLibcurlCallback: progress of the whole-file transfer (transfer thread).
  void OnCurlProgress(int tag, double total, double received) override;
  // TestBreakPointDelegate: the range probe.
  void OnRangeProbed(bool succeeded, FetchResult* result) override;
  // PostDataServerDelegate, BreakFetchRcPackDelegate
  void OnPosted(bool succeeded) override;
  void OnRcPackFetched(bool succeeded) override;
  // ExtractStepDelegate
  void OnExtractFinished(bool success, int error_code) override;
  // InstallStepsDelegate
  void OnInstallProgress(float fraction) override;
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
  int downloadMode() const { return downloadMode_; }
  float progressValue() const;
  bool carouselOn() const { return carouselOn_; }
  int carouselPicture() const { return carouselPicture_; }
  int carouselAlpha() const { return carouselAlpha_; }

  // UI-thread steps, also posted as closures.
  void OnPreparationChecked(bool checks_passed, std::wstring previous_path, bool registry_ok);
  void StartQuery();
  void RetryQuery();
  void StartAutoUpgrade();
  void StartDownloadStage();
  void WaitForDownloadMode();
  void OnPreallocated(bool ok);
  void RetrySegment(int index);
  void RetrySingleStream();
  void OnFallbackFinished(bool ok);
  void OnPackageChecked(int check_result);
  void TryDownloadComplete();
  void OnCleanupDone();
  void InstallingCreepStep();
  void CarouselStep();
  void OnCurlFraction(float fraction);
  void CloseForStage4Task();

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

 private:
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
  void CloseForStage4();
  void CancelFetchers();
  void Shake();
  void OnShakeTimer();
  void BringToFront();

  // Download steps.
  void StartProbe();
  void FailDownload(const char* fail_type);
  void StartSegments();
  void StartSegment(int index, uint32_t start, uint32_t end, uint32_t base);
  void StartSingleStream();
  void StartFallback();
  void AllSegmentsDone();
  void FinishDownload();
  void Completion();
  void ShowDownloadProgress(float fraction);
  // Size, speed and time left of the download at `fraction` of the package.
  void ShowDownloadFigures(float fraction);
  void SetBar(float value);
  void StartInstallingCreep();
  int RetryDelayMs();
  void PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms = 0);
  base::WeakPtr<CWebGameWindowEx>* NewWeak() { return weakOwner_.NewWeakPtr(this); }

  // Owned fetch jobs.
  std::unique_ptr<CFetchUrl> queryJob_;
  std::unique_ptr<CFetchFile> fileJob_;
  std::unique_ptr<CBreakPointFetch> segments_[kSegmentCount];
  std::unique_ptr<CTestBreakPoint> probeJob_;
  std::unique_ptr<CUpLoadByPost> uploadJob_;
  std::unique_ptr<CBreakPointFetchApk> apkJob_;
  // Per segment: the original start (the progress base) and whether a
  // request is out.
  uint32_t segmentBase_[kSegmentCount] = {};
  uint32_t segmentEnd_[kSegmentCount] = {};
  uint32_t segmentResume_[kSegmentCount] = {};
  bool segmentInFlight_[kSegmentCount] = {};
  bool fileJobInFlight_ = false;

  int stage_ = kStageChoosing;
  bool abortFlag_ = false;
  bool downloadDone_ = false;
  bool windowNotReady_ = true;
  bool overlayInstall_ = false;
  bool hadEarlierInstall_ = false;
  bool customPanelOpen_ = false;
  bool rebootNeeded_ = false;
  std::wstring promptText_;
  std::string exitReason_;
  std::wstring chosenLanguage_;
  std::vector<std::string> oldShortcutNames_;
  // Banner carousel.
  bool carouselOn_ = false;
  int carouselPicture_ = 1;
  int carouselAlpha_ = 20;
  int carouselStep_ = 0;
  int carouselPrevious_ = 0;
  // The environment checks have passed (installation may start) and the
  // custom folder text is valid.
  bool prepared_ = false;
  bool pathValid_ = true;

  int downloadMode_ = kModeUnknown;
  CDownloadFigures figures_;
  int figuresShown_ = 0;  // which of size, speed and time left are shown
  bool fallbackStarted_ = false;
  // Set when the window gives up the whole-file transfer (closing).
  std::shared_ptr<std::atomic<bool>> fallbackCancel_;
  bool downloadStarted_ = false;
  bool extractionStarted_ = false;
  bool installFinished_ = false;
  bool closing_ = false;
  bool fatalShown_ = false;
  unsigned progressReports_ = 0;
  float installingProgress_ = 0.0f;
  int shakeTicks_ = 0;
  RECT shakeRect_ = {};
  std::mt19937 random_;
  base::scoped_refptr<CExtractStep> extractStep_;
  base::scoped_refptr<CInstallSteps> installSteps_;
  base::WeakOwner weakOwner_;
};

// The download-information request URL on the configured endpoint.
std::string BuildInfoUrl();

// What the download-information answer said, after the checks of its shape.
struct InfoAnswer {
  enum Status {
    kOk = 0,          // "code" 0 and "data" an object: the fields below are read
    kMalformed = 1,   // not JSON, not an object, a member of the wrong type or a size beyond 32 bits
    kCodeNotZero = 2, // nothing further happens
    kNoData = 3,      // "data" missing, null or not an object
  };
  Status status = kMalformed;
  bool hasFileInfo = false;
  std::string version;
  std::string size;  // decimal text
  std::string md5;
  std::string url;
  std::string lan;
};
InfoAnswer ParseInfoAnswer(const std::string& body);

// Validity of an installation folder text as the user types it (the shape
// rules only; the folder checks of the environment come on top).
bool IsWellFormedInstallPath(const std::wstring& text);

// Registers the install flow's main window and URL builder with the utility
// window; called before the utility window is created.
void RegisterInstallFlow();
