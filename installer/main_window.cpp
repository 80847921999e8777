/*
 * Runs the installer window's whole flow on the UI thread. Once the window appears, RunPreparation
 * runs on the file thread and OnPrepared enables the install buttons and starts the information
 * query. An install click moves stage_ from choosing to downloading; when the package is ready,
 * TryDownloadComplete hands it to CExtractStep, then CInstallSteps, and Completion writes the
 * records and shows the complete panel. Replies from other threads come back through weak pointers
 * that the destructor invalidates. abortFlag_, set by Stop, makes the callbacks return early, and
 * stage_ and installPhase_ decide what each click or close does.
 */
#include "installer/main_window.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "analytics/analytics_reporter.h"
#include "app/app_config.h"
#include "app/config_file.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/message_loop.h"
#include "base/post_task_and_reply.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/time.h"
#include "installer/flow_log.h"
#include "installer/flow_preparation.h"
#include "installer/flow_prompt.h"
#include "installer/flow_test_hooks.h"
#include "installer/flow_views.h"
#include "installer/folder_browser.h"
#include "installer/info_url.h"
#include "installer/window_shake.h"
#include "log/log.h"
#include "system/backup_copy.h"
#include "system/env_checks.h"
#include "system/install_folder_text.h"
#include "system/file_util.h"
#include "system/folder_access.h"
#include "system/registry_records.h"
#include "system/shortcuts.h"
#include "system/sys_info.h"
#include "ui/button_ctl.h"
#include "ui/gdi_resource.h"
#include "ui/static_ctl.h"
#include "ui/ui_messages.h"

namespace {

// GBK texts of the log (full-width colon and comma, Chinese lines).
#define GBK_COLON "\xA3\xBA"  // ：
#define GBK_COMMA "\xA3\xAC"  // ，
// "释放路径拼装之前：%s": "Path before combining the release path: %s"
const char kLogBeforeCombine[] = "\xCA\xCD\xB7\xC5\xC2\xB7\xBE\xB6\xC6\xB4\xD7\xB0\xD6\xAE\xC7\xB0" GBK_COLON "%s";
// "用户输入的路径带\，执行去掉\操作": "The path the user typed ends with \, removing the \"
const char kLogCutBackslash[] =
    "\xD3\xC3\xBB\xA7\xCA\xE4\xC8\xEB\xB5\xC4\xC2\xB7\xBE\xB6\xB4\xF8\\" GBK_COMMA
    "\xD6\xB4\xD0\xD0\xC8\xA5\xB5\xF4\\\xB2\xD9\xD7\xF7";
// "执行DownLoadingAUserQuit": "Run DownLoadingAUserQuit"
const char kLogUserQuit[] = "\xD6\xB4\xD0\xD0" "DownLoadingAUserQuit";

const UINT kShakeIntervalMs = 45;
// How often, in ms, the download stage polls while the package URL is still empty.
const int kUrlWaitMs = 200;

int64_t MsToUs(int64_t ms) { return ms * 1000; }


// Parses a decimal byte count; text without leading digits gives 0.
uint32_t SizeValue(const std::string& text) { return uint32_t(strtoul(text.c_str(), nullptr, 10)); }

std::wstring Prompt(const wchar_t* key) { return Global().prompts.Get(key); }

// ---- file-thread work ---------------------------------------------------------

using WeakWindow = base::WeakPtr<CWebGameWindowEx>;

// Queues a call of method on the UI thread through a heap copy of the weak window pointer, with
// args bound by value.
template <class... P, class... A>
void PostToWindow(const WeakWindow& weak, void (CWebGameWindowEx::*method)(P...), A... args) {
  base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(new WeakWindow(weak), method, args...));
}

// Runs on the file thread: stops the product and removes old shortcuts as keep_data says. When
// then_start is set, it hands back to OnCleanupDone, which starts the download.
void RunOldInstallCleanup(WeakWindow weak, bool keep_data, bool then_start, std::vector<std::string> names) {
  StopProductProcesses();
  RemoveOldShortcuts(keep_data, names);
  if (then_start) PostToWindow(weak, &CWebGameWindowEx::OnCleanupDone);
}

void CreateInstallFolder(std::wstring path) {
  SIMLOG_ALWAYS(kFlowLogSource, "Create release path");
  // An empty path creates nothing and protects nothing.
  if (path.empty()) return;
  CreateParentFolders(path + L"\\");
  // Closed to other accounts before anything is extracted into it or run
  // from it; logs its own outcome.
  ProtectInstallFolder(path);
}

}  // namespace

// Example: "D:\Games\Sim" passes. "D:\Games\" fails the trailing-backslash rule, "D:\a\\b" fails
// on the doubled separator, and "D:\a.\b" and "D:\.x" fail on a dot beside a separator.
// "D:\Games." fails the pattern, whose last character may not be a dot, and "C:\" matches the
// bare-root branch.
bool IsWellFormedInstallPath(const std::wstring& text) {
  static const std::wregex shape(L"^[a-zA-Z]:\\\\{1}(?:[^/:*?\"<>|])*[^./:*?\"<>|]{1}$|[a-zA-Z]:\\\\",
                                 std::regex::ECMAScript);
  if (!std::regex_match(text, shape)) return false;
  // A folder text ending in a backslash is still being typed; only a bare
  // drive root may end so.
  if (text.size() > 3 && text.back() == L'\\') return false;
  return text.find(L"\\\\") == std::wstring::npos && text.find(L".\\") == std::wstring::npos &&
         text.find(L"\\.") == std::wstring::npos;
}

// Gives the utility window a way to build the info URL and a way to make this window. The static
// flag lets the test hooks' AdjustGlobals run only on the first build, before any URL is formed.
void RegisterInstallFlow() {
  CUtilityWindow& utility = CUtilityWindow::Get();
  utility.SetInfoUrlBuilder([] {
    static bool adjusted = false;
    if (!adjusted) {
      adjusted = true;
      if (FlowTestHooks* hooks = GetFlowTestHooks()) hooks->AdjustGlobals(Global());
    }
    Global().infoUrl = BuildInfoUrl();
  });
  utility.SetMainWindowFactory([]() -> IMainWindowHost* { return new CWebGameWindowEx; });
}

// ---- construction -------------------------------------------------------------

CWebGameWindowEx::CWebGameWindowEx()
    : query_(this, this),
      download_(this, this, this, this),
      oldShortcutNames_(StandardOldShortcutNames()) {
  uploadJob_.reset(new CUpLoadByPost(this, Global().infoUrl, net::FETCH_POST));
  apkJob_.reset(new CBreakPointFetchApk(this, Global().packageUrl, Global().packagePath, 0, 0));
  // The flow's prompts are shown through this window from here on; the destructor gives the role
  // back only if it still holds it.
  SetPromptPresenter(this);
}

CWebGameWindowEx::~CWebGameWindowEx() {
  // Invalidated first, so file-thread replies and posted steps that arrive during or after
  // teardown are dropped.
  weakOwner_.Invalidate();
  if (PromptPresenter() == this) SetPromptPresenter(nullptr);
}

bool CWebGameWindowEx::CreateMainWindow(const std::wstring& layoutName) {
  // Layered drawing needs true colour; the base decides by the depth it finds.
  EnsureTrueColorDisplay();
  return Create(nullptr, layoutName) != nullptr;
}

void CWebGameWindowEx::OnEditPopupClosed(HWND) {
  // Closing the edit popup while choosing posts UIM_CHECKPATH, so the typed path is checked after
  // the popup has gone.
  if (m_hWnd && stage_ == kStageChoosing) PostMessageW(m_hWnd, UIM_CHECKPATH, 1, 0);
}

void CWebGameWindowEx::OnAnotherInstance() {
  if (!m_hWnd) return;
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  ShowWindow(m_hWnd, SW_SHOW);
  Notify("restored");
}

void CWebGameWindowEx::OnControlsCreated() {
  const CGlobal& g = Global();
  // bind skips ids the layout lacks, so a layout may leave out any of these controls.
  auto bind = [this](const wchar_t* id, std::function<int()> handler) {
    if (CBaseElementCtl* c = Control(id)) c->SetOnClick(HandlerRecord(std::move(handler)));
  };
  bind(L"id_close", [this] { return OnCloseClick(); });
  bind(L"id_btn_min", [this] { return OnMinimizeClick(); });
  if (CBaseElementCtl* version = Control(L"id_static_version")) {
    // A main title replaces the version text and widens the control to 340 so the longer text
    // fits. Otherwise the player version is appended to the layout's own text.
    if (!g.mainTitle.empty()) {
      version->SetTitle(g.mainTitle);
      RECT r = version->GetRect();
      version->SetPosSize(r.left, r.top, 340, r.bottom - r.top);
    } else {
      version->SetTitle(version->GetTitle() + AnsiToWide(g.playerVersion));
    }
    version->SetVisible(true);
  }
  Show(L"id_panel_main", true);
  // Install stays disabled until OnPreparationChecked enables it from the licence box.
  Enable(L"id_install", false);
  bind(L"id_install", [this] { return OnInstallClick(); });
  // The keep-data box starts checked but hidden, so OnInstallClick overlays an earlier
  // installation and keeps its data unless the box is unchecked.
  SetChecked(L"id_checkbox_savedata", true);
  Show(L"id_checkbox_savedata", false);
  SetChecked(L"id_checkbox", true);
  bind(L"id_checkbox", [this] { return OnLicenceBox(L"id_checkbox", L"id_install"); });
  bind(L"id_userinstall", [this] { return OnOpenCustomPanel(); });
  bind(L"id_btn_arrowdown", [this] { return OnOpenCustomPanel(); });
  Show(L"id_panel_userdef", false);
  // No installation starts before the environment checks have passed.
  Enable(L"id_install_custom", false);
  bind(L"id_install_custom", [this] { return OnInstallClick(); });
  SetChecked(L"id_checkbox_custom", true);
  bind(L"id_checkbox_custom", [this] { return OnLicenceBox(L"id_checkbox_custom", L"id_install_custom"); });
  bind(L"id_userfold", [this] { return OnFoldCustomPanel(); });
  bind(L"id_btn_arrowup", [this] { return OnFoldCustomPanel(); });
  bind(L"id_btn_installdir", [this] { return OnBrowse(); });
  SetChecked(L"id_checkbox_shortcut", true);
  SetChecked(L"id_checkbox_easymenu", true);
  SetChecked(L"id_checkbox_autorun", false);
  SetText(L"id_edit_installpath", g.installPath);
  Show(L"id_static_patherror", false);
  Show(L"id_panel_download", false);
  for (const wchar_t* id : {L"id_static_downing", L"id_static_installing", L"id_static_downing_size",
                            L"id_static_tryshutdown", L"id_static_downing_speed", L"id_static_downing_time"})
    Show(id, false);
  Show(L"id_panel_complete", false);
  bind(L"id_btn_usenow", [this] { return OnStartClick(); });
  Notify("created");
}

void CWebGameWindowEx::OnAppeared() {
  // Runs only while the window is not ready. A display that isn't true colour leaves
  // windowNotReady_ set, so a later call checks again; once it passes, the preparation is posted
  // exactly once.
  if (!windowNotReady_) return;
  // Without a 32-bit colour display the layered opening never really
  // finishes: the window stays not ready and every action ends in the
  // Resolution prompt.
  bool trueColor = Is32BitDisplay();
  if (FlowTestHooks* hooks = GetFlowTestHooks()) trueColor = hooks->DisplayIsTrueColor(trueColor);
  if (!trueColor) {
    SIMLOG_ALWAYS(kFlowLogSource, "display is not 32-bit colour");
    Notify("not-ready");
    return;
  }
  windowNotReady_ = false;
  // RunPreparation runs on the file thread, and its result reaches OnPrepared through a weak
  // pointer.
  base::PostTaskAndReplyWithResult(base::THREAD_FILE, &RunPreparation, weakOwner_.GetWeakPtr(this),
                                   &CWebGameWindowEx::OnPrepared);
  Notify("appeared");
}

void CWebGameWindowEx::OnCloseCleanup() {
  Stop();
  // The shake timer is killed so no WM_TIMER reaches a closing window.
  KillTimer(m_hWnd, kShakeTimer);
  Notify("closing");
}

// ---- control helpers ------------------------------------------------------------

void CWebGameWindowEx::Show(const wchar_t* id, bool on) {
  if (CBaseElementCtl* c = Control(id)) c->SetVisible(on);
}

void CWebGameWindowEx::Enable(const wchar_t* id, bool on) {
  CBaseElementCtl* c = Control(id);
  if (!c) return;
  c->SetEnabled(on);
  // A check box may also cast to CButtonCtl; it is excluded so only real buttons get
  // SetButtonEnabled.
  if (CButtonCtl* button = dynamic_cast<CButtonCtl*>(c)) {
    if (!dynamic_cast<CCheckBoxCtl*>(c)) button->SetButtonEnabled(on);
  }
  c->Invalidate(true);
}

bool CWebGameWindowEx::IsChecked(const wchar_t* id) {
  CCheckBoxCtl* box = dynamic_cast<CCheckBoxCtl*>(Control(id));
  return box && box->IsChecked();
}

void CWebGameWindowEx::SetChecked(const wchar_t* id, bool on) {
  if (CCheckBoxCtl* box = dynamic_cast<CCheckBoxCtl*>(Control(id))) {
    box->SetChecked(on);
    box->Invalidate(true);
  }
}

void CWebGameWindowEx::SetText(const wchar_t* id, const std::wstring& text) {
  if (CBaseElementCtl* c = Control(id)) {
    c->SetTitle(text);
    c->Invalidate(true);
  }
}

void CWebGameWindowEx::Redraw() {
  if (m_hWnd) PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

void CWebGameWindowEx::SizeWindow(int w, int h) {
  if (!m_hWnd) return;
  // Sizes are given in layout units and scaled by ToDevice; the position and z-order are kept.
  SetWindowPos(m_hWnd, nullptr, 0, 0, ToDevice(w), ToDevice(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Redraw();
}

void CWebGameWindowEx::Notify(const char* event) {
  if (FlowTestHooks* hooks = GetFlowTestHooks()) hooks->OnFlowEvent(this, event);
}

float CWebGameWindowEx::progressValue() const {
  // const_cast lets this const reader use FindControl; a missing bar reads as 0.
  CProgressCtl* bar =
      dynamic_cast<CProgressCtl*>(const_cast<CWebGameWindowEx*>(this)->FindControl(L"id_progress_download"));
  return bar ? bar->GetProgress() : 0.0f;
}

void CWebGameWindowEx::ApplyView(FlowView view) {
  const FlowViewShape& shape = FlowViewOf(view);
  // The rows end at the first row with no id. A visible or enabled value below 0 leaves that
  // property alone, and a height of 0 or less keeps the window's size.
  for (const FlowViewRow& row : shape.rows) {
    if (!row.id) break;
    if (row.visible >= 0) Show(row.id, row.visible != 0);
    if (row.enabled >= 0) Enable(row.id, row.enabled != 0);
  }
  if (shape.height > 0) SizeWindow(kWindowWidth, shape.height);
}

void CWebGameWindowEx::PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms) {
  // The delay is given in ms and converted to µs for PostToThread; the call goes through the weak
  // pointer from NewWeak.
  base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(NewWeak(), method), MsToUs(delay_ms));
}

// ---- stopping, failures and prompts ------------------------------------------------------

void CWebGameWindowEx::Stop() {
  // abortFlag_ is set before the query and the download stop, so any callback they make while
  // stopping returns early.
  abortFlag_ = true;
  query_.Stop();
  download_.Stop();
}

void CWebGameWindowEx::FailWith(FlowFailure failure, int detail) {
  // ReportFlowFailure turns the failure and detail into the prompt key; the prompt then ends the
  // window.
  ShowFatalPrompt(Prompt(ReportFlowFailure(failure, detail)));
}

int CWebGameWindowEx::ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) {
  (void)key;
  int answer = ShowFlowPrompt(kind, text, m_hWnd);
  // A download that finished behind the prompt goes on now.
  PostSelf(&CWebGameWindowEx::TryDownloadComplete);
  return answer;
}

void CWebGameWindowEx::CloseMainWindow() {
  Stop();
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CWebGameWindowEx::ShowFatalPrompt(std::wstring text) {
  // One fatal prompt ends the window; a later one has nothing to add, and
  // nothing may go on behind it (with "-auto" a download would).
  if (abortFlag_) return;
  Stop();
  // Stored before Notify("fatal"), so a hook that inspects the window can read the text.
  promptText_ = text;
  Notify("fatal");
  ShowFlowPrompt(kFlowPromptNotice, promptText_, m_hWnd);
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool CWebGameWindowEx::RefuseWhileNotReady() {
  // Returns true only after ending the window, and the callers then do nothing more.
  if (!windowNotReady_) return false;
  exitReason_ = "32True Color";
  event_analytics::AnalyticsReporter::GetInstance()->ReportExit(exitReason_);
  ShowFatalPrompt(Prompt(L"Resolution"));
  return true;
}

// ---- preparation results ----------------------------------------------------------

void CWebGameWindowEx::OnPrepared(PreparationResult result) {
  if (!result.checksPassed) {
    ShowFatalPrompt(result.checksPrompt);
    return;
  }
  // Fatal: the flow stops before the prompt shows, so nothing below goes on.
  if (!result.registryOk) ShowFatalPrompt(Prompt(L"64error"));
  OnPreparationChecked(result.previousPath);
  if (!result.packageFolderReady) {
    FailWith(kFailNoWorkArea);
    return;
  }
  // The query starts right after preparation. With auto-upgrade, the download stage also starts at
  // once and polls until the query supplies a URL.
  StartQuery();
  if (Global().autoUpgrade) StartAutoUpgrade();
}

void CWebGameWindowEx::OnPreparationChecked(const std::wstring& previous_path) {
  if (abortFlag_) return;
  CGlobal& g = Global();
  g.previousInstallPath = previous_path;
  if (!previous_path.empty()) {
    // An earlier installation fixes the folder: custom install is hidden and the button reads
    // Repair. overlayInstall_ also keeps the earlier language in conf.ini when extraction ends.
    g.installPath = previous_path;
    overlayInstall_ = true;
    Show(L"id_userinstall", false);
    Show(L"id_btn_arrowdown", false);
    SetText(L"id_install", Prompt(L"Repair"));
    SetText(L"id_edit_installpath", g.installPath);
  }
  prepared_ = true;
  // Each install button now follows its own licence box.
  Enable(L"id_install", IsChecked(L"id_checkbox"));
  Enable(L"id_install_custom", IsChecked(L"id_checkbox_custom"));
  Notify("ready");
}

void CWebGameWindowEx::StartAutoUpgrade() {
  if (abortFlag_ || stage_ != kStageChoosing) return;
  // As on the repair path, an overlay keeps the existing language when conf.ini is written.
  if (!Global().previousInstallPath.empty()) overlayInstall_ = true;
  EnterDownloadStage();
  SIMLOG_ALWAYS(kFlowLogSource, "upgrade install immediately");
  StartDownloadStage();
}

// ---- download-information query -------------------------------------------------------

void CWebGameWindowEx::StartQuery() {
  if (abortFlag_) return;
  query_.Start();
}

void CWebGameWindowEx::OnUrlFetched(std::string response) { query_.OnUrlFetched(std::move(response)); }

void CWebGameWindowEx::OnInfoAnswered(const std::wstring& language) {
  if (abortFlag_) return;
  if (!language.empty()) chosenLanguage_ = language;
  // The answer starts the range probe at once, whether or not the user has clicked install.
  download_.StartProbe();
  // A download stage that waits for the URL goes on at once; its poll is
  // the safety net should this answer be lost.
  if (waitingForUrl_) StartDownloadStage();
}

void CWebGameWindowEx::OnInfoFailed(FlowFailure failure) { FailWith(failure); }

void CWebGameWindowEx::OnInfoUnanswered() {
  // Not fatal: the query goes on behind the prompt.
  ShowPrompt(L"ServiceError", Prompt(L"ServiceError"), kFlowPromptNotice);
  Notify("query-unanswered");
}

void CWebGameWindowEx::OnQueryEvent(const char* event) { Notify(event); }

// ---- the package download ---------------------------------------------------------------

void CWebGameWindowEx::OnRangeProbed(bool succeeded, FetchResult* result) {
  download_.OnRangeProbed(succeeded, result);
}
void CWebGameWindowEx::OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) {
  download_.OnSegmentFetched(succeeded, result, job);
}
void CWebGameWindowEx::OnSegmentProgress(float) { download_.OnSegmentProgress(); }
void CWebGameWindowEx::OnFileFetched(bool succeeded, FetchResult*) { download_.OnFileFetched(succeeded); }
void CWebGameWindowEx::OnFileProgress(float progress) { download_.OnFileProgress(progress); }
void CWebGameWindowEx::OnCurlProgress(int, double total, double received) {
  // A zero total is skipped so nothing is divided by it; for example, 25 of 100 bytes gives 0.25.
  if (total != 0.0) download_.OnCurlFraction(float(received / total));
}

void CWebGameWindowEx::StartDownloadStage() {
  // The URL poll, the query's answer and a finished cleanup can each call this; once the download
  // has started, later calls return.
  if (abortFlag_ || download_.started()) return;
  CGlobal& g = Global();
  // waitingForUrl_ lets OnInfoAnswered start the stage as soon as the URL arrives; meanwhile the
  // stage polls every 200 ms.
  waitingForUrl_ = g.packageUrl.empty();
  if (waitingForUrl_) {
    SIMLOG_ALWAYS(kFlowLogSource, "Download URL Empty");
    PostSelf(&CWebGameWindowEx::StartDownloadStage, kUrlWaitMs);
    return;
  }
  SIMLOG_DEBUG(kFlowLogSource, "start to CombineRealInstallPath");
  SIMLOG_DEBUG(kFlowLogSource, kLogBeforeCombine, WideToAnsi(g.installPath).c_str());
  // The folder is created and protected on the file thread; the download is started without
  // waiting for that.
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&CreateInstallFolder, g.installPath));

  // A backup copy of the package that the product left behind: deleted only
  // when a handle shows it is a plain file of the recorded size directly in
  // one of our folders.
  std::wstring backup, backup_size;
  if (ReadBackupRecord(&backup, &backup_size))
    RemoveBackupCopy(backup, backup_size, {g.installPath, g.previousInstallPath, g.workPath});

  stage_ = kStageDownloading;
  event_analytics::AnalyticsReporter::GetInstance()->ReportDownloadStart();
  Notify("download-start");
  download_.Start();
}

void CWebGameWindowEx::OnDownloadProgress(float fraction, bool exact) {
  if (abortFlag_) return;
  // Both paths draw the bar only up to 80% of its length, leaving the rest to installing; half the
  // package, for example, shows 0.4.
  if (exact) {
    ShowDownloadProgress(fraction);
  } else {
    SetBar(0.8f * fraction);
    ShowDownloadFigures(fraction);
  }
}

void CWebGameWindowEx::OnDownloadStartedOver() {
  // The whole file comes again from its first byte.
  figures_.Start(SizeValue(Global().packageSize), base::Now() / 1000);
}

void CWebGameWindowEx::OnDownloadFailed(FlowFailure failure) { FailWith(failure); }

void CWebGameWindowEx::OnPackageReady() {
  if (abortFlag_) return;
  FinishDownload();
}

void CWebGameWindowEx::OnDownloadEvent(const char* event) { Notify(event); }

void CWebGameWindowEx::ShowDownloadProgress(float fraction) {
  if (CProgressCtl* bar = dynamic_cast<CProgressCtl*>(Control(L"id_progress_download"))) {
    bar->SetProgress(0.8f * fraction);
    bar->Invalidate(true);
  }
  ShowDownloadFigures(fraction);
}

void CWebGameWindowEx::ShowDownloadFigures(float fraction) {
  const uint64_t size = SizeValue(Global().packageSize);
  // base::Now is in µs, so dividing by 1000 gives ms. Bytes done are fraction × size; for example,
  // 0.25 of 400000000 gives 100000000.
  const int64_t now = base::Now() / 1000;
  if (!figures_.Started()) figures_.Start(size, now);
  figures_.SetTotal(size);
  figures_.Update(uint64_t(double(fraction) * double(size)), now);
  DownloadWords words = DownloadWords::FromPrompts(Global().prompts);
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"id_static_downing_size", figures_.SizeText()},
      {L"id_static_downing_speed", figures_.SpeedText(words)},
      {L"id_static_downing_time", figures_.RemainingText(words)},
  };
  // Each figure shows only while downloading and only when it has text. shown keeps one bit per
  // figure (size 1, speed 2, time 4), and only a change of that mask fires "figures".
  int shown = 0;
  for (int i = 0; i < 3; ++i) {
    bool on = stage_ == kStageDownloading && !texts[i].second.empty();
    SetText(texts[i].first, texts[i].second);
    Show(texts[i].first, on);
    shown |= on ? 1 << i : 0;
  }
  if (shown != figuresShown_) {
    figuresShown_ = shown;
    Notify("figures");
  }
}

void CWebGameWindowEx::SetBar(float value) {
  if (CProgressCtl* bar = dynamic_cast<CProgressCtl*>(Control(L"id_progress_download"))) {
    bar->SetProgress(value);
    bar->Invalidate(true);
  }
}

// ---- installing ------------------------------------------------------------------------

void CWebGameWindowEx::FinishDownload() {
  // downloadDone_ lets TryDownloadComplete be tried again later, for example after a prompt
  // closes, if it cannot go on now.
  downloadDone_ = true;
  stage_ = kStageInstalling;
  event_analytics::AnalyticsReporter::GetInstance()->ReportDownloadFinish();
  TryDownloadComplete();
}

void CWebGameWindowEx::TryDownloadComplete() {
  // Waits while a modal prompt has disabled the window, and runs at most once because
  // installPhase_ leaves kPhaseNone below. The prompt paths post this call again when they close.
  if (!downloadDone_ || installPhase_ != kPhaseNone || abortFlag_ || !m_hWnd || !IsWindowEnabled(m_hWnd)) return;
  installPhase_ = kPhaseExtracting;
  stage_ = kStageInstalling;
  ApplyView(kViewInstalling);
  StartInstallingCreep();
  extractStep_ = new CExtractStep(weakOwner_.GetWeakPtr<ExtractStepDelegate>(this));
  // The step holds the package from now on, and lets go when it ends.
  extractStep_->SetPackage(download_.TakePackage());
  extractStep_->Start();
  Notify("installing");
}

void CWebGameWindowEx::StartInstallingCreep() {
  installingProgress_ = 0.0f;
  PostSelf(&CWebGameWindowEx::InstallingCreepStep, 370);
}

void CWebGameWindowEx::InstallingCreepStep() {
  if (abortFlag_ || installPhase_ == kPhaseDone) return;
  // Worked steps: the first step jumps to 0.811. The bar then gains 0.001 every 300 ms up to 0.9
  // (about 89 steps, some 27 s), and 0.0005 every 800 ms up to 0.95, then every 2000 ms up to
  // 0.99, where the steps stop. kPhaseDone ends them sooner.
  if (installingProgress_ < 0.811f) {
    installingProgress_ = 0.811f;
  } else if (installingProgress_ < 0.9f) {
    installingProgress_ += 0.001f;
  } else if (installingProgress_ < 0.99f) {
    installingProgress_ += 0.0005f;
  }
  SetBar(installingProgress_);
  int next = installingProgress_ < 0.9f ? 300 : installingProgress_ < 0.95f ? 800 : 2000;
  if (installingProgress_ < 0.99f) PostSelf(&CWebGameWindowEx::InstallingCreepStep, next);
}

void CWebGameWindowEx::OnExtractFinished(ExtractOutcome outcome) {
  if (abortFlag_) return;
  if (!outcome.success) {
    FailWith(kFailExtraction, outcome.errorCode);
    return;
  }
  const CGlobal& g = Global();
  // The service's language is written only on a fresh install; an overlay keeps the global
  // language tag.
  WriteConfLanguage(!chosenLanguage_.empty() && !overlayInstall_ ? chosenLanguage_ : g.languageTag);
  installPhase_ = kPhaseInstallers;
  installSteps_ = new CInstallSteps(weakOwner_.GetWeakPtr<InstallStepsDelegate>(this));
  installSteps_->Start();
}

void CWebGameWindowEx::OnInstallersEnded(float fraction) {
  // Marks the phase done so the creep stops, and draws the bar at the installers' own fraction.
  installPhase_ = kPhaseDone;
  SetBar(fraction);
}

void CWebGameWindowEx::OnInstallStepsDone(const InstallStepsResult& result) {
  // Set before the abort check, so the creep stops even while the window is closing.
  installPhase_ = kPhaseDone;
  if (abortFlag_) return;
  if (result.playerMissing) {
    FailWith(kFailNoPlayer);
    return;
  }
  if (!result.success) {
    // A failure without a prompt key is shown as Fileoccupied.
    ShowFatalPrompt(Prompt(result.promptKey.empty() ? L"Fileoccupied" : result.promptKey.c_str()));
    return;
  }
  rebootNeeded_ = result.rebootNeeded;
  Completion();
}

void CWebGameWindowEx::Completion() {
  SIMLOG_DEBUG(kFlowLogSource, "Start to set regedit");
  WriteSetupRecords();
  WriteHighDpiFlag();
  if (wantShortcut_) CreateDesktopShortcut();
  stage_ = kStageComplete;
  ApplyView(kViewComplete);
  if (CBaseElementCtl* start = Control(L"id_btn_usenow")) {
    RECT r = start->GetRect();
    // A start button placed at or left of the window's edge is centred; for example, a 200-wide
    // button in a 600-wide window gets left 200.
    if (r.left <= 0) {
      int w = r.right - r.left;
      start->SetPosSize((kWindowWidth - w) / 2, r.top, w, r.bottom - r.top);
    }
  }
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  // Restored, made topmost and sized to the full window, so the finished installer is seen even if
  // it was minimised or covered.
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, kWindowWidth, kWindowHeight, SWP_NOMOVE | SWP_SHOWWINDOW);
  Redraw();
  Notify("complete");
  if (rebootNeeded_) {
    // When a restart is needed, the user is offered one and the window closes without waiting for
    // the start button.
    CEnvironmentChecks checks;
    checks.OfferRestart(Prompt(L"Reboot"));
    CloseOnCompletePanel();
  }
}

// ---- user actions -------------------------------------------------------------------

int CWebGameWindowEx::OnMinimizeClick() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_MINIMIZE);
  return 0;
}

int CWebGameWindowEx::OnLicenceBox(const wchar_t* box, const wchar_t* button) {
  if (RefuseWhileNotReady()) return 0;
  bool on = IsChecked(box);
  // The buttons change only after preparation and while choosing; the custom button also needs a
  // valid path.
  if (prepared_ && stage_ == kStageChoosing) {
    bool custom = wcscmp(button, L"id_install_custom") == 0;
    Enable(button, on && (!custom || pathValid_));
  }
  // The custom-install link follows the main box only when there is no earlier installation, since
  // it is hidden in that case.
  if (wcscmp(box, L"id_checkbox") == 0 && Global().previousInstallPath.empty()) Enable(L"id_userinstall", on);
  Notify("licence");
  return 0;
}

int CWebGameWindowEx::OnOpenCustomPanel() {
  if (RefuseWhileNotReady()) return 0;
  if (stage_ != kStageChoosing) return 0;
  ApplyView(kViewCustom);
  customPanelOpen_ = true;
  Notify("custom-open");
  return 0;
}

int CWebGameWindowEx::OnFoldCustomPanel() {
  if (stage_ != kStageChoosing) return 0;
  ApplyView(kViewMain);
  customPanelOpen_ = false;
  Notify("custom-fold");
  return 0;
}

int CWebGameWindowEx::OnBrowse() {
  if (stage_ != kStageChoosing) return 0;
  std::wstring folder = BrowseForInstallFolder(m_hWnd, Global().productFolder);
  // Nothing changes on an empty result. A chosen folder only triggers a FAT32 warning and is then
  // checked like typed text.
  if (folder.empty()) return 0;
  SetText(L"id_edit_installpath", folder);
  CEnvironmentChecks checks;
  checks.WarnIfFat32(folder);
  ValidateInstallPathText(folder);
  return 0;
}

bool CWebGameWindowEx::ValidateInstallPathText(const std::wstring& text) {
  // Both the shape and ResolveUserInstallFolder must accept the text. pathValid_ also feeds the
  // custom button's state in OnLicenceBox.
  bool valid = IsWellFormedInstallPath(text) &&
               ResolveUserInstallFolder(text, Global().productFolder, nullptr) == kInstallFolderAccepted;
  pathValid_ = valid;
  Show(L"id_static_patherror", !valid);
  Enable(L"id_install_custom", valid && prepared_ && IsChecked(L"id_checkbox_custom"));
  Notify("path-checked");
  return valid;
}

LRESULT CWebGameWindowEx::OnCheckPathMessage(UINT, WPARAM, LPARAM, BOOL&) {
  CBaseElementCtl* panel = Control(L"id_panel_userdef");
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  // Ignored unless the custom panel is showing and the flow is still choosing.
  if (!panel || !edit || !panel->IsVisible() || stage_ != kStageChoosing) return 0;
  ValidateInstallPathText(edit->GetTitle());
  return 0;
}

int CWebGameWindowEx::OnInstallClick() {
  if (RefuseWhileNotReady()) return 0;
  if (!prepared_ || stage_ != kStageChoosing || abortFlag_) return 0;
  // An open custom panel routes the click to CustomInstall, which reads the path box.
  if (customPanelOpen_) {
    CustomInstall();
    return 0;
  }
  CGlobal& g = Global();
  // hadEarlierInstall_ stays set once seen, even if the global is later cleared.
  if (!g.previousInstallPath.empty()) hadEarlierInstall_ = true;
  CEnvironmentChecks checks;
  if (!checks.CheckInstallDriveSpace()) return 0;
  if (!hadEarlierInstall_) {
    EnterDownloadStage();
    SIMLOG_DEBUG(kFlowLogSource, "User click to install immediately");
    StartDownloadStage();
    return 0;
  }
  // When the keep-data box exists, a checked box overlays and keeps data. An unchecked box asks
  // with the Installed prompt, and a yes removes the old data. Either way the download starts from
  // OnCleanupDone, after the file-thread cleanup.
  if (Control(L"id_checkbox_savedata")) {
    if (IsChecked(L"id_checkbox_savedata")) {
      overlayInstall_ = true;
      EnterDownloadStage();
      PostOldInstallCleanup(true, true);
      return 0;
    }
    if (ShowFlowPrompt(kFlowPromptContinue, Prompt(L"Installed"), m_hWnd)) {
      EnterDownloadStage();
      PostOldInstallCleanup(false, true);
    } else {
      SIMLOG_DEBUG(kFlowLogSource, "User click Cancel delete old data");
    }
    return 0;
  }
  // Without the box, the cleanup runs on the file thread while the download starts at once.
  PostOldInstallCleanup(true, false);
  EnterDownloadStage();
  SIMLOG_DEBUG(kFlowLogSource, "User click to overlay installation");
  StartDownloadStage();
  return 0;
}

void CWebGameWindowEx::CustomInstall() {
  CGlobal& g = Global();
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  // Without the edit control, the current install path is used.
  std::wstring text = edit ? edit->GetTitle() : g.installPath;
  SIMLOG_DEBUG(kFlowLogSource, "Custom install path" GBK_COLON "%s", WideToAnsi(text).c_str());
  if (text.size() > 3 && text.back() == L'\\') SIMLOG_DEBUG(kFlowLogSource, kLogCutBackslash);
  // A drive root becomes a folder under it; a refused text installs nothing.
  std::wstring folder;
  // Refused text only updates the error display through ValidateInstallPathText; the window stays
  // on the custom panel.
  if (ResolveUserInstallFolder(text, g.productFolder, &folder) != kInstallFolderAccepted) {
    ValidateInstallPathText(text);
    return;
  }
  g.installPath = folder;
  CEnvironmentChecks checks;
  // A name outside the code page, or too little space, stops here before any stage change.
  if (checks.WarnIfOutsideCodePage(g.installPath)) return;
  if (!checks.CheckInstallDriveSpace()) return;
  // The shortcut box decides the desktop shortcut (and with it the
  // start-menu folder); the other two boxes are read as before.
  // Layouts without the box keep the shortcut.
  wantShortcut_ = !Control(L"id_checkbox_shortcut") || IsChecked(L"id_checkbox_shortcut");
  bool easymenu = IsChecked(L"id_checkbox_easymenu");
  bool autorun = IsChecked(L"id_checkbox_autorun");
  (void)easymenu;
  (void)autorun;
  EnterDownloadStage();
  StartDownloadStage();
}

void CWebGameWindowEx::PostOldInstallCleanup(bool keep_data, bool then_start_download) {
  // oldShortcutNames_ is copied into the task so the file thread never reads the window's member.
  base::PostToThread(base::THREAD_FILE,
                     base::MakeLambdaClosure([weak = weakOwner_.GetWeakPtr(this), keep_data, then_start_download,
                                              names = oldShortcutNames_] {
                       RunOldInstallCleanup(weak, keep_data, then_start_download, names);
                     }));
}

void CWebGameWindowEx::OnCleanupDone() { StartDownloadStage(); }

void CWebGameWindowEx::EnterDownloadStage() {
  stage_ = kStageDownloading;
  customPanelOpen_ = false;
  ApplyView(kViewDownloading);
  SetBar(0.0f);
  // The figures measure from here: the first report already gives a speed.
  figures_.Start(SizeValue(Global().packageSize), base::Now() / 1000);
  // The carousel runs only when the globals ask for rotation, and its first step comes a second
  // later.
  if (Global().rotational) {
    carousel_.Start();
    PostSelf(&CWebGameWindowEx::CarouselStep, 1000);
  }
  Notify("stage");
}

int CWebGameWindowEx::OnStartClick() {
  if (stage_ != kStageComplete) return 0;
  // Stops everything and posts the package-folder cleanup before starting the product, then closes
  // the window.
  Stop();
  PostPackageFolderCleanup();
  ShowWindow(m_hWnd, SW_HIDE);
  Notify("start");
  StartProduct();
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  return 0;
}

// ---- closing ---------------------------------------------------------------------

void CWebGameWindowEx::CloseOnCompletePanel() {
  Stop();
  PostPackageFolderCleanup();
  if (m_hWnd) {
    ShowWindow(m_hWnd, SW_HIDE);
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
}

void CWebGameWindowEx::CloseAfterCompletion() { CloseOnCompletePanel(); }

int CWebGameWindowEx::OnCloseClick() {
  switch (stage_) {
    case kStageChoosing:
      // A "no" answer posts TryDownloadComplete, since a download may have finished behind the
      // prompt while the window was disabled.
      if (ShowFlowPrompt(kFlowPromptQuestion, L"", m_hWnd)) {
        exitReason_ = "Quit";
        event_analytics::AnalyticsReporter::GetInstance()->ReportExit(exitReason_);
        Stop();
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      } else {
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
      }
      break;
    case kStageDownloading:
      if (ShowFlowPrompt(kFlowPromptQuestion, Prompt(L"Downloading"), m_hWnd)) {
        SIMLOG_DEBUG(kFlowLogSource, kLogUserQuit);
        Stop();
        PostPackageFolderCleanup();
        event_analytics::AnalyticsReporter::GetInstance()->ReportDownloadFail("Quit");
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      } else {
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
      }
      break;
    // While installing, closing is refused: the window comes to the front and shakes.
    case kStageInstalling:
      BringToFront();
      Shake();
      break;
    // The complete stage, and any other, closes at once through the hide-and-clean path.
    default:
      CloseOnCompletePanel();
      break;
  }
  return 0;
}

void CWebGameWindowEx::BringToFront() {
  HWND foreground = GetForegroundWindow();
  DWORD mine = GetCurrentThreadId();
  DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : mine;
  // Attaching to the foreground thread's input lets SetForegroundWindow take effect from this
  // thread; the input is detached again right after.
  bool attached = theirs != mine && AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(m_hWnd);
  SetFocus(m_hWnd);
  if (attached) AttachThreadInput(mine, theirs, FALSE);
}

void CWebGameWindowEx::Shake() {
  // A shake that is already running is not restarted.
  if (shake_.running() || !m_hWnd) return;
  shake_.Start(m_hWnd);
  shaking = true;
  Show(L"id_static_tryshutdown", true);
  SetTimer(m_hWnd, kShakeTimer, kShakeIntervalMs, nullptr);
  Notify("shake");
}

void CWebGameWindowEx::OnShakeTimer() {
  // While Tick returns true the shake goes on; once it returns false the timer is killed.
  if (shake_.Tick(m_hWnd)) return;
  KillTimer(m_hWnd, kShakeTimer);
  // shaking guards the end, so the notice hides and "shake-end" fires only once per shake.
  if (!shaking) return;
  Show(L"id_static_tryshutdown", false);
  shaking = false;
  Notify("shake-end");
}

// ---- carousel ----------------------------------------------------------------------

void CWebGameWindowEx::CarouselStep() {
  // Stops by itself when the carousel is off or the flow aborts, since nothing else cancels the
  // posted steps.
  if (!carousel_.on() || abortFlag_) return;
  bool changed = false;
  // Step returns the delay to the next step and says whether the picture changed; only a change
  // redraws.
  int next_ms = carousel_.Step(&changed);
  if (changed) {
    Redraw();
    Notify("carousel");
  }
  PostSelf(&CWebGameWindowEx::CarouselStep, next_ms);
}

void CWebGameWindowEx::DrawBackground(HDC dc) {
  CTransWindowEx<CWebGameWindowEx>::DrawBackground(dc);
  // The carousel is drawn after the base background, so it sits on top.
  carousel_.Draw(dc);
}

// ---- messages --------------------------------------------------------------------

BOOL CWebGameWindowEx::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  if (msg == WM_TIMER && wParam == kShakeTimer) {
    OnShakeTimer();
    lResult = 0;
    return TRUE;
  }
  // A value of 0 is never compared, so an unset message id cannot match a real message.
  if (taskbarButtonCreatedMessage != 0 && msg == taskbarButtonCreatedMessage) {
    lResult = 0;
    return TRUE;
  }
  if (msg == kMsgIgnored) {
    lResult = 0;
    return TRUE;
  }
  if (msg == WM_SYSCOMMAND) {
    // The system uses the low four bits of wParam, so they are masked off before the command is
    // compared.
    switch (wParam & 0xFFF0) {
      case SC_CLOSE:
        SIMLOG_ALWAYS(kFlowLogSource, "OnSysCommand()");
        if (stage_ == kStageInstalling) {
          Shake();
          lResult = 0;
          return TRUE;
        }
        if (stage_ == kStageComplete) {
          // Closing from the complete stage goes through a posted CloseAfterCompletion, which
          // hides the window and cleans the package folder first.
          PostSelf(&CWebGameWindowEx::CloseAfterCompletion);
          lResult = 0;
          return TRUE;
        }
        // In the other stages, a yes stops the flow and lets the base close the window; a no
        // swallows the command and retries the download's completion.
        if (ShowFlowPrompt(kFlowPromptQuestion, L"", m_hWnd)) {
          Stop();
          return CTransWindowEx<CWebGameWindowEx>::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
        }
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
        lResult = 0;
        return TRUE;
      // Maximize is swallowed, so the window keeps its fixed size.
      case SC_MAXIMIZE:
        lResult = 0;
        return TRUE;
      case SC_RESTORE:
        ShowWindow(m_hWnd, SW_SHOW);
        break;
      default:
        break;
    }
  }
  return CTransWindowEx<CWebGameWindowEx>::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
}

// ---- delegates that this flow does not use ------------------------------------------------

void CWebGameWindowEx::OnUploadedByGet(bool) { SIMLOG_ALWAYS(kFlowLogSource, "UpLoadByGet Successful"); }
void CWebGameWindowEx::OnErrorUploadedByGet(bool) {}
void CWebGameWindowEx::OnApkFetched(bool, FetchResult*, CBreakPointFetchApk*) {}
void CWebGameWindowEx::OnApkProgress(float progress) {
  const double size = double(SizeValue(Global().packageSize));
  char text[100] = {};
  // Example: progress 0.5 of 104857600 bytes shows "50.0M/100.0M"; snprintf keeps the text inside
  // its 100 bytes.
  snprintf(text, sizeof(text), "%.1fM/%.1fM", progress * size / 1048576.0, size / 1048576.0);
  SetText(L"id_static_downing_size", AnsiToWide(text));
}
void CWebGameWindowEx::OnPosted(bool) {}
void CWebGameWindowEx::OnRcPackFetched(bool) {}
