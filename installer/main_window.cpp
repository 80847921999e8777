#include "installer/main_window.h"

#include <shlobj.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include "analytics/analytics_reporter.h"
#include "app/app_config.h"
#include "app/config_file.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "base/time.h"
#include "installer/flow_prompt.h"
#include "installer/flow_test_hooks.h"
#include "installer/package_check.h"
#include "log/log.h"
#include "system/env_checks.h"
#include "system/file_util.h"
#include "system/registry_records.h"
#include "system/shortcuts.h"
#include "system/sys_info.h"
#include "ui/button_ctl.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"
#include "ui/static_ctl.h"

namespace {

const char kSource[] = "UI\\UIMainWindowEx.cpp";

// GBK texts of the log (full-width colon and comma, Chinese lines).
#define GBK_COLON "\xA3\xBA"
#define GBK_COMMA "\xA3\xAC"
const char kLogBeforeCombine[] = "\xCA\xCD\xB7\xC5\xC2\xB7\xBE\xB6\xC6\xB4\xD7\xB0\xD6\xAE\xC7\xB0" GBK_COLON "%s";
const char kLogCutBackslash[] =
    "\xD3\xC3\xBB\xA7\xCA\xE4\xC8\xEB\xB5\xC4\xC2\xB7\xBE\xB6\xB4\xF8\\" GBK_COMMA
    "\xD6\xB4\xD0\xD0\xC8\xA5\xB5\xF4\\\xB2\xD9\xD7\xF7";
const char kLogUserQuit[] = "\xD6\xB4\xD0\xD0" "DownLoadingAUserQuit";

const int kShakeTicks = 11;
const UINT kShakeIntervalMs = 45;
const int kUrlWaitMs = 200;
const int kQueryRetryMs = 1000;
const int kGraphicsToolDeleteDelayMs = 1500;
// Progress of the whole-file transfer is shown after at least this many bytes.
const double kCurlReportStep = 1009455.0;
// How long the fallback waits for a cancelled segment to let go of the file.
const DWORD kCancelledTransferWaitMs = 30000;

int64_t Ms(int ms) { return int64_t(ms) * 1000; }

std::string Narrow(const std::wstring& text) { return WideToAnsi(text); }

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
  return out;
}

bool IsFolder(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

uint32_t SizeValue(const std::string& text) { return uint32_t(strtoul(text.c_str(), nullptr, 10)); }

std::wstring Prompt(const wchar_t* key) { return Global().prompts.Get(key); }

// True when `path` lies inside `folder` (compared without case).
bool IsInside(const std::wstring& path, std::wstring folder) {
  if (folder.empty()) return false;
  if (folder.back() != L'\\') folder += L'\\';
  if (path.size() <= folder.size()) return false;
  return CompareStringOrdinal(path.c_str(), int(folder.size()), folder.c_str(), int(folder.size()), TRUE) ==
         CSTR_EQUAL;
}

// ---- file-thread work ---------------------------------------------------------

using WeakWindow = base::WeakPtr<CWebGameWindowEx>;

template <class... P, class... A>
void PostToWindow(const WeakWindow& weak, void (CWebGameWindowEx::*method)(P...), A... args) {
  base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(new WeakWindow(weak), method, args...));
}

void PostFatalPrompt(const WeakWindow& weak, const std::wstring& text) {
  PostToWindow(weak, &CWebGameWindowEx::ShowFatalPrompt, text);
}

void DeleteGraphicsTool(std::wstring path) {
  if (!path.empty() && IsFile(path)) DeleteFileForce(path);
}

void DeletePackageFolderContents(std::wstring folder) {
  if (!folder.empty() && IsFolder(folder)) DeleteTree(Narrow(folder), false);
}

// Package-folder preparation: the folder of this run's package, emptied of
// earlier packages; then the query start on the UI thread.
void PreparePackageFolder(const WeakWindow& weak) {
  CGlobal& g = Global();
  std::wstring local = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA, true);
  if (local.empty()) local = LocalAppDataFolder();
  std::wstring folder = local + L"\\" + AppConfig()->GetPackageFolderName() + L"\\";
  g.packageFolderPath = folder;
  CreateParentFolders(folder);
  g.packagePath = folder + L"PlovexPackage" + std::to_wstring(static_cast<long long>(time(nullptr)));
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeletePackageFolderContents, folder));
  PostToWindow(weak, &CWebGameWindowEx::StartQuery);
}

void RunPreparation(WeakWindow weak) {
  CGlobal& g = Global();
  bool determined = false;
  bool wow64 = QueryWow64(&determined);
  if (determined) g.is64BitOs = wow64;
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  reporter->Start();

  CEnvironmentChecks checks;
  if (!checks.RunStartupChecks()) {
    PostFatalPrompt(weak, checks.promptText);
  } else {
    base::PostToThread(base::THREAD_IO, base::MakeMethodClosure(base::Unretained(reporter),
                                                                &event_analytics::AnalyticsReporter::ReportLaunch));
    std::wstring previous;
    bool registry_ok = ReadPreviousInstallPath(&previous);
    if (!registry_ok) PostFatalPrompt(weak, Prompt(L"64error"));
    if (!previous.empty() && IsFolder(previous)) {
      SIMLOG_ALWAYS(kSource, "Install Path Before" GBK_COLON "%s", Narrow(previous).c_str());
    } else {
      previous.clear();
    }
    PostToWindow(weak, &CWebGameWindowEx::OnPreparationChecked, true, previous, registry_ok);
    PreparePackageFolder(weak);
    if (g.autoUpgrade) PostToWindow(weak, &CWebGameWindowEx::StartAutoUpgrade);
  }
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeleteGraphicsTool, g.graphicsToolPath),
                     Ms(kGraphicsToolDeleteDelayMs));
}

bool Preallocate(const std::wstring& path, uint32_t size) {
  SIMLOG_DEBUG(kSource, "install pack save path:%s", Narrow(path).c_str());
  CreateParentFolders(ParentFolderOf(path));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = size;
  LARGE_INTEGER start = {};
  bool ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
            SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
  CloseHandle(file);
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

// Thins the whole-file transfer's progress and hands it to the window.
class CurlProgressRelay : public CLibcurlCallback {
 public:
  explicit CurlProgressRelay(const WeakWindow& weak) : weak_(weak) {}
  void OnCurlProgress(int, double total, double received) override {
    if (total == 0.0 || received <= last_ + kCurlReportStep) return;
    last_ = received;
    PostToWindow(weak_, &CWebGameWindowEx::OnCurlFraction, float(received / total));
  }

 private:
  WeakWindow weak_;
  double last_ = 0.0;
};

void RunFallback(WeakWindow weak, std::vector<base::scoped_refptr<net::URLFetcher>> cancelled, std::string url,
                 std::wstring path, std::shared_ptr<std::atomic<bool>> cancel) {
  // The cancelled segments stop at their next read; none may write into the
  // file once the whole-file transfer has begun.
  for (auto& fetcher : cancelled)
    if (fetcher && fetcher->done_event) WaitForSingleObject(fetcher->done_event, kCancelledTransferWaitMs);
  cancelled.clear();
  CurlProgressRelay relay(weak);
  CurlFileDownload download;
  download.SetProgressReceiver(&relay, 0);
  // Closing must not wait for the whole package.
  download.SetCancelFlag(cancel.get());
  bool ok = download.Download(url, Narrow(path));
  PostToWindow(weak, &CWebGameWindowEx::OnFallbackFinished, ok);
}

void RunOldInstallCleanup(WeakWindow weak, bool keep_data, bool then_start, std::vector<std::string> names) {
  StopProductProcesses();
  RemoveOldShortcuts(keep_data, names);
  if (then_start) PostToWindow(weak, &CWebGameWindowEx::OnCleanupDone);
}

void CreateInstallFolder(std::wstring path) {
  SIMLOG_ALWAYS(kSource, "Create release path");
  if (!path.empty()) CreateParentFolders(path + L"\\");
}

}  // namespace

// ---- URL and answer -------------------------------------------------------------

std::string BuildInfoUrl() {
  const CGlobal& g = Global();
  return g.infoEndpoint + "/downloder/2.0/infoV2?channel=" + g.channel + "&clientVersion=" + g.playerVersion +
         "&lan=" + Narrow(g.languageTag);
}

InfoAnswer ParseInfoAnswer(const std::string& body) {
  InfoAnswer answer;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) return answer;

  // A member of another type than the service sends is a malformed answer,
  // never a guess; so is a size beyond 32 bits.
  const Json::Value& code = root["code"];
  if (!code.isNull() && !code.isInt()) return answer;
  if (!code.isNull() && code.asInt() != 0) {
    answer.status = InfoAnswer::kCodeNotZero;
    return answer;
  }
  const Json::Value& data = root["data"];
  if (!data.isObject()) {
    answer.status = InfoAnswer::kNoData;
    return answer;
  }
  auto text_of = [](const Json::Value& v, std::string* out) {
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    *out = v.asString();
    return true;
  };
  const Json::Value& info = data["fileInfo"];
  if (info.isObject()) {
    answer.hasFileInfo = true;
    const Json::Value& size = info["size"];
    if (!size.isNull() && !size.isInt()) return answer;
    answer.size = std::to_string(size.isNull() ? 0 : size.asInt());
    if (!text_of(info["version"], &answer.version) || !text_of(info["md5"], &answer.md5) ||
        !text_of(info["url"], &answer.url))
      return answer;
  }
  if (!text_of(data["lan"], &answer.lan)) return answer;
  answer.status = InfoAnswer::kOk;
  return answer;
}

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
    : oldShortcutNames_(StandardOldShortcutNames()),
      random_(static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16))) {
  const std::string& info = Global().infoUrl;
  queryJob_.reset(new CFetchUrl(this, info));
  fileJob_.reset(new CFetchFile(this, Global().packageUrl, Global().packagePath));
  for (auto& segment : segments_) segment.reset(new CBreakPointFetch(this, Global().packageUrl, Global().packagePath, 0, 0));
  probeJob_.reset(new CTestBreakPoint(this, info));
  uploadJob_.reset(new CUpLoadByPost(this, info, net::FETCH_POST));
  apkJob_.reset(new CBreakPointFetchApk(this, Global().packageUrl, Global().packagePath, 0, 0));
  SetPromptPresenter(this);
}

CWebGameWindowEx::~CWebGameWindowEx() {
  weakOwner_.Invalidate();
  if (PromptPresenter() == this) SetPromptPresenter(nullptr);
}

bool CWebGameWindowEx::CreateMainWindow(const std::wstring& layoutName) {
  // Layered drawing needs true colour; the base decides by the depth it finds.
  EnsureTrueColorDisplay();
  return Create(nullptr, layoutName) != nullptr;
}

void CWebGameWindowEx::OnEditPopupClosed(HWND) {
  if (m_hWnd && stage_ == kStageChoosing) PostMessageW(m_hWnd, kMsgCheckInstallPath, 1, 0);
}

void CWebGameWindowEx::OnAnotherInstance() {
  if (!m_hWnd) return;
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  ShowWindow(m_hWnd, SW_SHOW);
  Notify("restored");
}

void CWebGameWindowEx::OnControlsCreated() {
  const CGlobal& g = Global();
  auto bind = [this](const wchar_t* id, std::function<int()> handler) {
    if (CBaseElementCtl* c = Control(id)) c->SetOnClick(HandlerRecord(std::move(handler)));
  };
  bind(L"id_close", [this] { return OnCloseClick(); });
  bind(L"id_btn_min", [this] { return OnMinimizeClick(); });
  if (CBaseElementCtl* version = Control(L"id_static_version")) {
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
  Enable(L"id_install", false);
  bind(L"id_install", [this] { return OnInstallClick(); });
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
  if (!windowNotReady_) return;
  // Without a 32-bit colour display the layered opening never really
  // finishes: the window stays not ready and every action ends in the
  // Resolution prompt.
  bool trueColor = Is32BitDisplay();
  if (FlowTestHooks* hooks = GetFlowTestHooks()) trueColor = hooks->DisplayIsTrueColor(trueColor);
  if (!trueColor) {
    SIMLOG_ALWAYS(kSource, "display is not 32-bit colour");
    Notify("not-ready");
    return;
  }
  windowNotReady_ = false;
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&RunPreparation, weakOwner_.GetWeakPtr(this)));
  Notify("appeared");
}

void CWebGameWindowEx::OnCloseCleanup() {
  closing_ = true;
  abortFlag_ = true;
  CancelFetchers();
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
  SetWindowPos(m_hWnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Redraw();
}

void CWebGameWindowEx::Notify(const char* event) {
  if (FlowTestHooks* hooks = GetFlowTestHooks()) hooks->OnFlowEvent(this, event);
}

float CWebGameWindowEx::progressValue() const {
  CProgressCtl* bar =
      dynamic_cast<CProgressCtl*>(const_cast<CWebGameWindowEx*>(this)->FindControl(L"id_progress_download"));
  return bar ? bar->GetProgress() : 0.0f;
}

void CWebGameWindowEx::PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms) {
  base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(NewWeak(), method), Ms(int(delay_ms)));
}

// ---- prompts --------------------------------------------------------------------

int CWebGameWindowEx::ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) {
  (void)key;
  int answer = ShowFlowPrompt(kind, text, m_hWnd);
  // A download that finished behind the prompt goes on now.
  PostSelf(&CWebGameWindowEx::TryDownloadComplete);
  return answer;
}

void CWebGameWindowEx::CloseMainWindow() {
  abortFlag_ = true;
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CWebGameWindowEx::ShowFatalPrompt(std::wstring text) {
  // One fatal prompt ends the window; a later one has nothing to add.
  if (closing_ || fatalShown_) return;
  fatalShown_ = true;
  promptText_ = text;
  Notify("fatal");
  ShowFlowPrompt(kFlowPromptNotice, promptText_, m_hWnd);
  abortFlag_ = true;
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

bool CWebGameWindowEx::RefuseWhileNotReady() {
  if (!windowNotReady_) return false;
  exitReason_ = "32True Color";
  event_analytics::AnalyticsReporter::GetInstance()->ReportExit(exitReason_);
  ShowFatalPrompt(Prompt(L"Resolution"));
  return true;
}

// ---- preparation results ----------------------------------------------------------

void CWebGameWindowEx::OnPreparationChecked(bool checks_passed, std::wstring previous_path, bool registry_ok) {
  (void)registry_ok;
  if (abortFlag_ || !checks_passed) return;
  CGlobal& g = Global();
  g.previousInstallPath = previous_path;
  if (!previous_path.empty()) {
    g.installPath = previous_path;
    overlayInstall_ = true;
    Show(L"id_userinstall", false);
    Show(L"id_btn_arrowdown", false);
    SetText(L"id_install", Prompt(L"Repair"));
    SetText(L"id_edit_installpath", g.installPath);
  }
  prepared_ = true;
  Enable(L"id_install", IsChecked(L"id_checkbox"));
  Enable(L"id_install_custom", IsChecked(L"id_checkbox_custom"));
  Notify("ready");
}

void CWebGameWindowEx::StartAutoUpgrade() {
  if (abortFlag_ || stage_ != kStageChoosing) return;
  if (!Global().previousInstallPath.empty()) overlayInstall_ = true;
  EnterDownloadStage();
  SIMLOG_ALWAYS(kSource, "upgrade install immediately");
  StartDownloadStage();
}

// ---- download-information query -------------------------------------------------------

void CWebGameWindowEx::StartQuery() {
  if (abortFlag_) return;
  CGlobal& g = Global();
  SIMLOG_DEBUG(kSource, "start to query json");
  if (!g.packageUrl.empty() && !g.packageSize.empty()) {
    SIMLOG_ALWAYS(kSource, "has download param.");
    StartProbe();
    return;
  }
  g.infoUrl = BuildInfoUrl();
  if (queryJob_->fetcher) queryJob_->fetcher->Cancel();
  queryJob_->fetcher = net::CreateFetcher(net::FetchRequest(g.infoUrl), queryJob_.get());
  queryJob_->fetcher->Start();
  SIMLOG_DEBUG(kSource, "test URL:%s", g.infoUrl.c_str());
}

void CWebGameWindowEx::RetryQuery() {
  if (abortFlag_) return;
  CGlobal& g = Global();
  g.infoUrl = BuildInfoUrl();
  queryJob_->fetcher = net::CreateFetcher(net::FetchRequest(g.infoUrl), queryJob_.get());
  queryJob_->fetcher->Start();
}

void CWebGameWindowEx::OnUrlFetched(std::string response) {
  if (abortFlag_) return;
  CGlobal& g = Global();
  if (!g.packageUrl.empty() && !g.packageSize.empty()) {
    SIMLOG_ALWAYS(kSource, "has download param.");
    StartProbe();
    return;
  }
  if (response.empty()) {
    SIMLOG_ALWAYS(kSource, "Query Json Failed");
    if (queryJob_->fetcher) queryJob_->fetcher->Cancel();
    PostSelf(&CWebGameWindowEx::RetryQuery, kQueryRetryMs);
    Notify("query-retry");
    return;
  }
  SIMLOG_DEBUG(kSource, "%s", response.c_str());
  InfoAnswer answer = ParseInfoAnswer(response);
  switch (answer.status) {
    case InfoAnswer::kMalformed:
      SIMLOG_ALWAYS(kSource, "request download info failed.");
      FailDownload("Server_Error");
      ShowFatalPrompt(Prompt(L"ServiceError"));
      return;
    case InfoAnswer::kCodeNotZero:
      Notify("query-code");
      return;
    case InfoAnswer::kNoData:
      SIMLOG_ALWAYS(kSource, "request download info failed and data is null.");
      FailDownload("Server_Error");
      ShowFatalPrompt(Prompt(L"pstrDownloaderUp"));
      return;
    case InfoAnswer::kOk:
      break;
  }
  if (answer.hasFileInfo) {
    g.packageSize = answer.size;
    // The package is checked against this before anything in it is used.
    if (!answer.md5.empty()) g.packageMd5 = answer.md5;
    g.packageUrl = answer.url;
  }
  if (!answer.lan.empty()) chosenLanguage_ = FromUtf8(answer.lan);
  Notify("query-done");
  StartProbe();
}

// ---- range probe and download start -------------------------------------------------------

void CWebGameWindowEx::StartProbe() {
  if (probeJob_->fetcher) probeJob_->fetcher->Cancel();
  probeJob_->fetcher =
      net::CreateFetcher(net::FetchRequest(Global().packageUrl, net::FETCH_RANGE_PROBE), probeJob_.get());
  probeJob_->fetcher->Start();
}

void CWebGameWindowEx::OnRangeProbed(bool succeeded, FetchResult* result) {
  if (abortFlag_) return;
  CGlobal& g = Global();
  if (succeeded) {
    uint32_t reported = result ? result->data1 : 0;
    if (reported == SizeValue(g.packageSize) && !g.packageSize.empty()) {
      SIMLOG_DEBUG(kSource, "Server supports multi-threaded download");
    } else if (g.hasFileUrl) {
      g.packageSize = std::to_string(reported);
    } else {
      SIMLOG_DEBUG(kSource, "The server returned an error, the file size is not consistent");
      FailDownload("Server_Error");
      ShowFatalPrompt(Prompt(L"ServiceError"));
      return;
    }
    downloadMode_ = kModeSegmented;
  } else {
    // Four ranged segments can only fail against a server without ranges:
    // such a server gets the single-stream download.
    SIMLOG_ALWAYS(kSource, "Server does not answer ranged requests");
    downloadMode_ = kModeSingleStream;
  }
  Notify("probed");
}

void CWebGameWindowEx::FailDownload(const char* fail_type) {
  event_analytics::AnalyticsReporter::GetInstance()->ReportDownloadFail(fail_type);
}

void CWebGameWindowEx::StartDownloadStage() {
  if (abortFlag_ || downloadStarted_) return;
  CGlobal& g = Global();
  if (g.packageUrl.empty()) {
    SIMLOG_ALWAYS(kSource, "Download URL Empty");
    PostSelf(&CWebGameWindowEx::StartDownloadStage, kUrlWaitMs);
    return;
  }
  downloadStarted_ = true;
  SIMLOG_DEBUG(kSource, "start to CombineRealInstallPath");
  SIMLOG_DEBUG(kSource, kLogBeforeCombine, Narrow(g.installPath).c_str());
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&CreateInstallFolder, g.installPath));

  // A backup copy of the package that the product left behind. The record
  // can be written by any program of the user, so only a file of the stated
  // size inside the product's own folders is ever deleted.
  std::wstring backup, backup_size;
  if (ReadBackupRecord(&backup, &backup_size) && IsFile(backup)) {
    bool ours = IsInside(backup, LocalAppDataFolder()) || IsInside(backup, g.installPath) ||
                IsInside(backup, g.previousInstallPath);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    bool size_matches = GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &data) &&
                        std::to_wstring((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == backup_size;
    if (ours && size_matches) DeleteFileForce(backup);
  }

  stage_ = kStageDownloading;
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  base::PostToThread(base::THREAD_IO, base::MakeMethodClosure(base::Unretained(reporter),
                                                              &event_analytics::AnalyticsReporter::ReportDownloadStart));
  Notify("download-start");
  WaitForDownloadMode();
}

void CWebGameWindowEx::WaitForDownloadMode() {
  if (abortFlag_) return;
  if (downloadMode_ == kModeUnknown) {
    PostSelf(&CWebGameWindowEx::WaitForDownloadMode, kUrlWaitMs);
    return;
  }
  if (downloadMode_ == kModeSingleStream) {
    StartSingleStream();
    return;
  }
  SIMLOG_ALWAYS(kSource, "Start Multi thread Download");
  const std::wstring path = Global().packagePath;
  const uint32_t size = SizeValue(Global().packageSize);
  WeakWindow weak = weakOwner_.GetWeakPtr(this);
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([weak, path, size] {
                       bool ok = Preallocate(path, size);
                       PostToWindow(weak, &CWebGameWindowEx::OnPreallocated, ok);
                     }));
}

void CWebGameWindowEx::OnPreallocated(bool ok) {
  if (abortFlag_) return;
  if (!ok) {
    FailDownload("Server_Error");
    ShowFatalPrompt(Prompt(L"ServiceError"));
    return;
  }
  StartSegments();
}

// ---- segments -----------------------------------------------------------------------

void CWebGameWindowEx::StartSegments() {
  const uint32_t total = SizeValue(Global().packageSize);
  const uint32_t q = total / 4;
  const uint32_t starts[kSegmentCount] = {0, q, 2 * q, 3 * q};
  const uint32_t ends[kSegmentCount] = {q, 2 * q, 3 * q, total};
  for (int i = 0; i < kSegmentCount; ++i) {
    segmentBase_[i] = starts[i];
    segmentEnd_[i] = ends[i];
    segmentResume_[i] = starts[i];
    segments_[i]->failure_count = 0;
    segments_[i]->done = 0;
    segments_[i]->last_progress = 0.0f;
  }
  for (int i = 0; i < kSegmentCount; ++i) StartSegment(i, starts[i], ends[i], starts[i]);
  Notify("segments");
}

void CWebGameWindowEx::StartSegment(int index, uint32_t start, uint32_t end, uint32_t base) {
  CBreakPointFetch* job = segments_[index].get();
  if (job->fetcher) job->fetcher->Cancel();
  job->fetcher = net::CreateFetcher(net::FetchRequest(Global().packageUrl, Global().packagePath, start, end), job);
  job->fetcher->progress_base = base;
  segmentInFlight_[index] = true;
  job->fetcher->Start();
}

int CWebGameWindowEx::RetryDelayMs() {
  std::uniform_int_distribution<int> delay(500, 1999);
  return delay(random_);
}

void CWebGameWindowEx::OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) {
  int index = -1;
  for (int i = 0; i < kSegmentCount; ++i)
    if (segments_[i].get() == job) index = i;
  if (index < 0) return;
  segmentInFlight_[index] = false;
  if (abortFlag_ || fallbackStarted_) return;
  if (!succeeded) {
    SIMLOG_ALWAYS(kSource, "HTTP download failed");
    // The next request starts where this one stopped.
    if (result && result->data1 >= segmentResume_[index] && result->data1 <= segmentEnd_[index])
      segmentResume_[index] = result->data1;
    ++job->failure_count;
    if (job->failure_count <= kSegmentRetryLimit) {
      base::PostToThread(base::THREAD_UI,
                         base::MakeMethodClosure(NewWeak(), &CWebGameWindowEx::RetrySegment, index),
                         Ms(RetryDelayMs()));
      return;
    }
    SIMLOG_ALWAYS(kSource, "download failed,try another!");
    StartFallback();
    return;
  }
  job->done = 1;
  // A finished segment always shows: the thinning of the progress reports
  // must not hide the share it brought in.
  float fraction = 0.0f;
  for (auto& segment : segments_) fraction += segment->last_progress;
  ShowDownloadProgress(fraction);
  for (auto& segment : segments_) {
    if (!segment->done) {
      SIMLOG_ALWAYS(kSource, "There is no download end of the film");
      Notify("segment-done");
      return;
    }
  }
  SIMLOG_ALWAYS(kSource, "File download successfully");
  AllSegmentsDone();
}

void CWebGameWindowEx::RetrySegment(int index) {
  if (abortFlag_ || fallbackStarted_ || index < 0 || index >= kSegmentCount) return;
  StartSegment(index, segmentResume_[index], segmentEnd_[index], segmentBase_[index]);
}

void CWebGameWindowEx::OnSegmentProgress(float) {
  if (abortFlag_ || fallbackStarted_) return;
  if (++progressReports_ % 4 != 0) return;
  float fraction = 0.0f;
  for (auto& segment : segments_) fraction += segment->last_progress;
  ShowDownloadProgress(fraction);
}

void CWebGameWindowEx::ShowDownloadProgress(float fraction) {
  if (CProgressCtl* bar = dynamic_cast<CProgressCtl*>(Control(L"id_progress_download"))) {
    bar->SetProgress(0.8f * fraction);
    bar->Invalidate(true);
  }
  ShowDownloadFigures(fraction);
}

void CWebGameWindowEx::ShowDownloadFigures(float fraction) {
  const uint64_t size = SizeValue(Global().packageSize);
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

// ---- single stream and whole-file fallback -------------------------------------------------

void CWebGameWindowEx::StartSingleStream() {
  SIMLOG_ALWAYS(kSource, "Single thread download start");
  fileJob_->failure_count = 0;
  RetrySingleStream();
}

void CWebGameWindowEx::RetrySingleStream() {
  if (abortFlag_ || fallbackStarted_) return;
  if (fileJob_->fetcher) fileJob_->fetcher->Cancel();
  fileJob_->fetcher = net::CreateFetcher(net::FetchRequest(Global().packageUrl, Global().packagePath), fileJob_.get());
  fileJobInFlight_ = true;
  fileJob_->fetcher->Start();
}

void CWebGameWindowEx::OnFileFetched(bool succeeded, FetchResult*) {
  fileJobInFlight_ = false;
  if (abortFlag_ || fallbackStarted_) return;
  if (succeeded) {
    SIMLOG_ALWAYS(kSource, "File download successfully");
    AllSegmentsDone();
    return;
  }
  SIMLOG_ALWAYS(kSource, "HTTP download failed");
  if (++fileJob_->failure_count <= kSegmentRetryLimit) {
    PostSelf(&CWebGameWindowEx::RetrySingleStream, RetryDelayMs());
    return;
  }
  SIMLOG_ALWAYS(kSource, "download failed,try another!");
  StartFallback();
}

void CWebGameWindowEx::OnFileProgress(float progress) {
  if (abortFlag_ || fallbackStarted_) return;
  SetBar(0.8f * progress);
  ShowDownloadFigures(progress);
}

void CWebGameWindowEx::StartFallback() {
  if (fallbackStarted_) return;
  fallbackStarted_ = true;
  std::vector<base::scoped_refptr<net::URLFetcher>> cancelled;
  for (int i = 0; i < kSegmentCount; ++i) {
    if (!segments_[i]->fetcher) continue;
    segments_[i]->fetcher->Cancel();
    if (segmentInFlight_[i]) cancelled.push_back(segments_[i]->fetcher);
  }
  if (fileJob_->fetcher) {
    fileJob_->fetcher->Cancel();
    if (fileJobInFlight_) cancelled.push_back(fileJob_->fetcher);
  }
  Notify("fallback");
  // The whole file comes again from its first byte.
  figures_.Start(SizeValue(Global().packageSize), base::Now() / 1000);
  WeakWindow weak = weakOwner_.GetWeakPtr(this);
  std::string url = Global().packageUrl;
  std::wstring path = Global().packagePath;
  fallbackCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = fallbackCancel_;
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([weak, cancelled, url, path, cancel] {
                       RunFallback(weak, cancelled, url, path, cancel);
                     }));
}

void CWebGameWindowEx::OnCurlProgress(int, double total, double received) {
  // The window's own transfers report through a relay on the transfer's
  // thread; a direct call arrives here on the UI thread.
  if (total != 0.0) OnCurlFraction(float(received / total));
}

void CWebGameWindowEx::OnCurlFraction(float fraction) {
  if (abortFlag_) return;
  SetBar(0.8f * fraction);
  ShowDownloadFigures(fraction);
}

void CWebGameWindowEx::OnFallbackFinished(bool ok) {
  if (abortFlag_) return;
  if (!ok) {
    FailDownload("Net_ERROR");
    ShowFatalPrompt(Prompt(L"ServiceError"));
    return;
  }
  SIMLOG_ALWAYS(kSource, "Other type file download successfully");
  AllSegmentsDone();
}

// ---- finishing the download ------------------------------------------------------------

void CWebGameWindowEx::AllSegmentsDone() {
  ShowDownloadProgress(1.0f);
  const std::string expected = Global().packageMd5;
  if (expected.empty()) {
    FinishDownload();
    return;
  }
  // The package holds programs that run with administrator rights: nothing
  // of it is used unless it is the package the service named.
  WeakWindow weak = weakOwner_.GetWeakPtr(this);
  std::wstring path = Global().packagePath;
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([weak, path, expected] {
                       std::string actual;
                       int result = CheckPackageMd5(path, expected, &actual);
                       if (result != kPackageMd5Match) {
                         SIMLOG_ALWAYS(kSource, "package md5 check failed:%s, expected:%s", actual.c_str(),
                                       expected.c_str());
                         DeleteFileForce(path);
                       }
                       PostToWindow(weak, &CWebGameWindowEx::OnPackageChecked, result);
                     }));
}

void CWebGameWindowEx::OnPackageChecked(int check_result) {
  if (abortFlag_) return;
  if (check_result != kPackageMd5Match) {
    FailDownload("Server_Error");
    ShowFatalPrompt(Prompt(L"ServiceError"));
    return;
  }
  FinishDownload();
}

void CWebGameWindowEx::FinishDownload() {
  downloadDone_ = true;
  stage_ = kStageInstalling;
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  base::PostToThread(base::THREAD_IO, base::MakeMethodClosure(base::Unretained(reporter),
                                                              &event_analytics::AnalyticsReporter::ReportDownloadFinish));
  TryDownloadComplete();
}

void CWebGameWindowEx::TryDownloadComplete() {
  if (!downloadDone_ || extractionStarted_ || abortFlag_ || !m_hWnd || !IsWindowEnabled(m_hWnd)) return;
  extractionStarted_ = true;
  stage_ = kStageInstalling;
  Show(L"id_static_downing", false);
  Show(L"id_static_installing", true);
  for (const wchar_t* id : {L"id_static_downing_size", L"id_static_downing_speed", L"id_static_downing_time"})
    Show(id, false);
  Enable(L"id_close", false);
  StartInstallingCreep();
  extractStep_ = new CExtractStep(weakOwner_.GetWeakPtr<ExtractStepDelegate>(this));
  extractStep_->Start();
  Notify("installing");
}

void CWebGameWindowEx::StartInstallingCreep() {
  installingProgress_ = 0.0f;
  PostSelf(&CWebGameWindowEx::InstallingCreepStep, 370);
}

void CWebGameWindowEx::InstallingCreepStep() {
  if (abortFlag_ || installFinished_) return;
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

void CWebGameWindowEx::OnExtractFinished(bool success, int error_code) {
  if (closing_) return;
  if (!success) {
    SIMLOG_ALWAYS(kSource, "extract failed:%d", error_code);
    event_analytics::AnalyticsReporter::GetInstance()->ReportInstallFail("201");
    ShowFatalPrompt(Prompt(L"Fileoccupied"));
    return;
  }
  const CGlobal& g = Global();
  WriteConfLanguage(!chosenLanguage_.empty() && !overlayInstall_ ? chosenLanguage_ : g.languageTag);
  installSteps_ = new CInstallSteps(weakOwner_.GetWeakPtr<InstallStepsDelegate>(this));
  installSteps_->Start();
}

void CWebGameWindowEx::OnInstallProgress(float fraction) {
  installFinished_ = true;
  SetBar(fraction);
}

void CWebGameWindowEx::OnInstallStepsDone(const InstallStepsResult& result) {
  installFinished_ = true;
  if (closing_) return;
  if (!result.success) {
    ShowFatalPrompt(Prompt(result.promptKey.empty() ? L"Fileoccupied" : result.promptKey.c_str()));
    return;
  }
  rebootNeeded_ = result.rebootNeeded;
  Completion();
}

void CWebGameWindowEx::Completion() {
  SIMLOG_DEBUG(kSource, "Start to set regedit");
  WriteSetupRecords();
  WriteHighDpiFlag();
  CreateDesktopShortcut();
  stage_ = kStageComplete;
  Show(L"id_panel_download", false);
  Show(L"id_panel_complete", true);
  Enable(L"id_close", true);
  if (CBaseElementCtl* start = Control(L"id_btn_usenow")) {
    RECT r = start->GetRect();
    if (r.left <= 0) {
      int w = r.right - r.left;
      start->SetPosSize((kWindowWidth - w) / 2, r.top, w, r.bottom - r.top);
    }
  }
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, kWindowWidth, kWindowHeight, SWP_NOMOVE | SWP_SHOWWINDOW);
  Redraw();
  Notify("complete");
  if (rebootNeeded_) {
    CEnvironmentChecks checks;
    checks.OfferRestart(Prompt(L"Reboot"));
    CloseForStage4();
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
  if (prepared_ && stage_ == kStageChoosing) {
    bool custom = wcscmp(button, L"id_install_custom") == 0;
    Enable(button, on && (!custom || pathValid_));
  }
  if (wcscmp(box, L"id_checkbox") == 0 && Global().previousInstallPath.empty()) Enable(L"id_userinstall", on);
  Notify("licence");
  return 0;
}

int CWebGameWindowEx::OnOpenCustomPanel() {
  if (RefuseWhileNotReady()) return 0;
  if (stage_ != kStageChoosing) return 0;
  SizeWindow(kWindowWidth, kCustomWindowHeight);
  Show(L"id_panel_main", false);
  Show(L"id_panel_userdef", true);
  Show(L"id_static_patherror", false);
  customPanelOpen_ = true;
  Notify("custom-open");
  return 0;
}

int CWebGameWindowEx::OnFoldCustomPanel() {
  if (stage_ != kStageChoosing) return 0;
  SizeWindow(kWindowWidth, kWindowHeight);
  Show(L"id_panel_main", true);
  Show(L"id_panel_userdef", false);
  Show(L"id_checkbox_savedata", false);
  customPanelOpen_ = false;
  Notify("custom-fold");
  return 0;
}

int CWebGameWindowEx::OnBrowse() {
  if (stage_ != kStageChoosing) return 0;
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info = {};
  info.hwndOwner = m_hWnd;
  info.lpszTitle = L"\x8BF7\x9009\x62E9\x6587\x4EF6\x5939";  // "please choose a folder"
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  std::wstring folder;
  if (chosen) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path)) folder = path;
    CoTaskMemFree(chosen);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (folder.empty()) return 0;
  const std::wstring& product = Global().productFolder;
  size_t slash = folder.rfind(L'\\');
  std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  if (last != product) folder += (folder.back() == L'\\' ? L"" : L"\\") + product;
  SetText(L"id_edit_installpath", folder);
  CEnvironmentChecks checks;
  checks.WarnIfFat32(folder);
  ValidateInstallPathText(folder);
  return 0;
}

bool CWebGameWindowEx::ValidateInstallPathText(const std::wstring& text) {
  CEnvironmentChecks checks;
  bool valid = IsWellFormedInstallPath(text) && checks.IsUsableInstallPath(text);
  pathValid_ = valid;
  Show(L"id_static_patherror", !valid);
  Enable(L"id_install_custom", valid && prepared_ && IsChecked(L"id_checkbox_custom"));
  Notify("path-checked");
  return valid;
}

LRESULT CWebGameWindowEx::OnCheckPathMessage(UINT, WPARAM, LPARAM, BOOL&) {
  CBaseElementCtl* panel = Control(L"id_panel_userdef");
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  if (!panel || !edit || !panel->IsVisible() || stage_ != kStageChoosing) return 0;
  ValidateInstallPathText(edit->GetTitle());
  return 0;
}

int CWebGameWindowEx::OnInstallClick() {
  if (RefuseWhileNotReady()) return 0;
  if (!prepared_ || stage_ != kStageChoosing || abortFlag_) return 0;
  if (customPanelOpen_) {
    CustomInstall();
    return 0;
  }
  CGlobal& g = Global();
  if (!g.previousInstallPath.empty()) hadEarlierInstall_ = true;
  CEnvironmentChecks checks;
  if (!checks.CheckInstallDriveSpace()) return 0;
  if (!hadEarlierInstall_) {
    EnterDownloadStage();
    SIMLOG_DEBUG(kSource, "User click to install immediately");
    StartDownloadStage();
    return 0;
  }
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
      SIMLOG_DEBUG(kSource, "User click Cancel delete old data");
    }
    return 0;
  }
  PostOldInstallCleanup(true, false);
  EnterDownloadStage();
  SIMLOG_DEBUG(kSource, "User click to overlay installation");
  StartDownloadStage();
  return 0;
}

void CWebGameWindowEx::CustomInstall() {
  CGlobal& g = Global();
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  std::wstring text = edit ? edit->GetTitle() : g.installPath;
  g.installPath = text;
  SIMLOG_DEBUG(kSource, "Custom install path" GBK_COLON "%s", Narrow(text).c_str());
  if (!g.installPath.empty() && g.installPath.back() == L'\\') {
    g.installPath.pop_back();
    SIMLOG_DEBUG(kSource, kLogCutBackslash);
  }
  CEnvironmentChecks checks;
  if (checks.WarnIfOutsideCodePage(g.installPath)) return;
  if (!checks.CheckInstallDriveSpace()) return;
  // Read at the custom install; no later step uses them yet.
  bool shortcut = IsChecked(L"id_checkbox_shortcut");
  bool easymenu = IsChecked(L"id_checkbox_easymenu");
  bool autorun = IsChecked(L"id_checkbox_autorun");
  (void)shortcut;
  (void)easymenu;
  (void)autorun;
  EnterDownloadStage();
  StartDownloadStage();
}

void CWebGameWindowEx::PostOldInstallCleanup(bool keep_data, bool then_start_download) {
  base::PostToThread(base::THREAD_FILE,
                     base::MakeLambdaClosure([weak = weakOwner_.GetWeakPtr(this), keep_data, then_start_download,
                                              names = oldShortcutNames_] {
                       RunOldInstallCleanup(weak, keep_data, then_start_download, names);
                     }));
}

void CWebGameWindowEx::OnCleanupDone() { StartDownloadStage(); }

void CWebGameWindowEx::EnterDownloadStage() {
  Show(L"id_panel_main", false);
  Show(L"id_panel_userdef", false);
  stage_ = kStageDownloading;
  customPanelOpen_ = false;
  SizeWindow(kWindowWidth, kWindowHeight);
  Show(L"id_panel_download", true);
  Show(L"id_static_tryshutdown", false);
  Show(L"id_static_downing", true);
  Show(L"id_static_installing", false);
  SetBar(0.0f);
  // The figures measure from here: the first report already gives a speed.
  figures_.Start(SizeValue(Global().packageSize), base::Now() / 1000);
  if (Global().rotational) {
    carouselOn_ = true;
    carouselPicture_ = 1;
    carouselAlpha_ = 20;
    PostSelf(&CWebGameWindowEx::CarouselStep, 1000);
  }
  Notify("stage");
}

int CWebGameWindowEx::OnStartClick() {
  if (stage_ != kStageComplete) return 0;
  abortFlag_ = true;
  PostPackageFolderCleanup();
  ShowWindow(m_hWnd, SW_HIDE);
  Notify("start");
  StartProduct();
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  return 0;
}

// ---- closing ---------------------------------------------------------------------

void CWebGameWindowEx::CancelFetchers() {
  for (auto* job : std::initializer_list<CFetchJob*>{queryJob_.get(), fileJob_.get(), probeJob_.get(),
                                                      uploadJob_.get(), apkJob_.get()})
    if (job && job->fetcher) job->fetcher->Cancel();
  for (auto& segment : segments_)
    if (segment && segment->fetcher) segment->fetcher->Cancel();
  if (fallbackCancel_) *fallbackCancel_ = true;
}

void CWebGameWindowEx::CloseForStage4() {
  abortFlag_ = true;
  PostPackageFolderCleanup();
  if (m_hWnd) {
    ShowWindow(m_hWnd, SW_HIDE);
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
}

int CWebGameWindowEx::OnCloseClick() {
  switch (stage_) {
    case kStageChoosing:
      if (ShowFlowPrompt(kFlowPromptQuestion, L"", m_hWnd)) {
        exitReason_ = "Quit";
        event_analytics::AnalyticsReporter::GetInstance()->ReportExit(exitReason_);
        abortFlag_ = true;
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      } else {
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
      }
      break;
    case kStageDownloading:
      if (ShowFlowPrompt(kFlowPromptQuestion, Prompt(L"Downloading"), m_hWnd)) {
        SIMLOG_DEBUG(kSource, kLogUserQuit);
        CancelFetchers();
        PostPackageFolderCleanup();
        FailDownload("Quit");
        abortFlag_ = true;
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
      } else {
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
      }
      break;
    case kStageInstalling:
      BringToFront();
      Shake();
      break;
    default:
      CloseForStage4();
      break;
  }
  return 0;
}

void CWebGameWindowEx::BringToFront() {
  HWND foreground = GetForegroundWindow();
  DWORD mine = GetCurrentThreadId();
  DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : mine;
  bool attached = theirs != mine && AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(m_hWnd);
  SetFocus(m_hWnd);
  if (attached) AttachThreadInput(mine, theirs, FALSE);
}

void CWebGameWindowEx::Shake() {
  if (shakeTicks_ > 0 || !m_hWnd) return;
  GetWindowRect(m_hWnd, &shakeRect_);
  shakeTicks_ = kShakeTicks;
  shaking = true;
  Show(L"id_static_tryshutdown", true);
  SetTimer(m_hWnd, kShakeTimer, kShakeIntervalMs, nullptr);
  Notify("shake");
}

void CWebGameWindowEx::OnShakeTimer() {
  if (shakeTicks_ <= 0) {
    KillTimer(m_hWnd, kShakeTimer);
    return;
  }
  static const int kDx[4] = {-2, 0, 2, 0};
  static const int kDy[4] = {0, -2, 0, 2};
  int step = (kShakeTicks - shakeTicks_) % 4;
  --shakeTicks_;
  if (shakeTicks_ > 0) {
    SetWindowPos(m_hWnd, nullptr, shakeRect_.left + kDx[step], shakeRect_.top + kDy[step], 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  SetWindowPos(m_hWnd, nullptr, shakeRect_.left, shakeRect_.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Show(L"id_static_tryshutdown", false);
  KillTimer(m_hWnd, kShakeTimer);
  shaking = false;
  Notify("shake-end");
}

// ---- carousel ----------------------------------------------------------------------

void CWebGameWindowEx::CarouselStep() {
  static const int kAlphaSteps[] = {20, 50, 100, 150, 180, 220, 255};
  const int fade_steps = int(sizeof(kAlphaSteps) / sizeof(kAlphaSteps[0]));
  if (!carouselOn_ || abortFlag_) return;
  if (carouselStep_ > fade_steps) {
    // The hold is over: the next picture fades in over this one.
    carouselPrevious_ = carouselPicture_;
    carouselPicture_ = carouselPicture_ % 4 + 1;
    carouselStep_ = 0;
  }
  if (carouselStep_ < fade_steps) {
    carouselAlpha_ = kAlphaSteps[carouselStep_++];
    Redraw();
    Notify("carousel");
    PostSelf(&CWebGameWindowEx::CarouselStep, 100);
    return;
  }
  carouselStep_ = fade_steps + 1;
  PostSelf(&CWebGameWindowEx::CarouselStep, 4000);
}

void CWebGameWindowEx::DrawBackground(HDC dc) {
  CTransWindowEx<CWebGameWindowEx>::DrawBackground(dc);
  if (!carouselOn_) return;
  static const wchar_t* const kPictures[] = {L"APP", L"APP1", L"APP2", L"APP3"};
  auto draw = [&](int number, int alpha) {
    HBITMAP image = GDIResource().LoadImageResource(UiResourceModule(), kPictures[(number - 1) & 3], kSkinImageType);
    if (!image) return;
    BITMAP info = {};
    GetObjectW(image, sizeof(info), &info);
    int h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    GDIResource().DrawImage(dc, image, 0, 0, info.bmWidth, h, kDrawAlphaBlend, BYTE(alpha));
  };
  if (carouselPrevious_ > 0) draw(carouselPrevious_, 255);
  draw(carouselPicture_, carouselAlpha_);
}

// ---- messages --------------------------------------------------------------------

BOOL CWebGameWindowEx::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  if (msg == WM_TIMER && wParam == kShakeTimer) {
    OnShakeTimer();
    lResult = 0;
    return TRUE;
  }
  if (taskbarButtonCreatedMessage != 0 && msg == taskbarButtonCreatedMessage) {
    lResult = 0;
    return TRUE;
  }
  if (msg == kMsgIgnored) {
    lResult = 0;
    return TRUE;
  }
  if (msg == WM_SYSCOMMAND) {
    switch (wParam & 0xFFF0) {
      case SC_CLOSE:
        SIMLOG_ALWAYS(kSource, "OnSysCommand()");
        if (stage_ == kStageInstalling) {
          Shake();
          lResult = 0;
          return TRUE;
        }
        if (stage_ == kStageComplete) {
          PostSelf(&CWebGameWindowEx::CloseForStage4Task);
          lResult = 0;
          return TRUE;
        }
        if (ShowFlowPrompt(kFlowPromptQuestion, L"", m_hWnd)) {
          CancelFetchers();
          abortFlag_ = true;
          return CTransWindowEx<CWebGameWindowEx>::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
        }
        PostSelf(&CWebGameWindowEx::TryDownloadComplete);
        lResult = 0;
        return TRUE;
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

void CWebGameWindowEx::CloseForStage4Task() { CloseForStage4(); }

// ---- delegates that this flow does not use ------------------------------------------------

void CWebGameWindowEx::OnUploadedByGet(bool) { SIMLOG_ALWAYS(kSource, "UpLoadByGet Successful"); }
void CWebGameWindowEx::OnErrorUploadedByGet(bool) {}
void CWebGameWindowEx::OnApkFetched(bool, FetchResult*, CBreakPointFetchApk*) {}
void CWebGameWindowEx::OnApkProgress(float progress) {
  const double size = double(SizeValue(Global().packageSize));
  char text[100] = {};
  snprintf(text, sizeof(text), "%.1fM/%.1fM", progress * size / 1048576.0, size / 1048576.0);
  SetText(L"id_static_downing_size", AnsiToWide(text));
}
void CWebGameWindowEx::OnPosted(bool) {}
void CWebGameWindowEx::OnRcPackFetched(bool) {}
