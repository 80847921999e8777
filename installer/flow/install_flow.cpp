#include "installer/flow/install_flow.h"

#include <cstdlib>
#include <cwchar>

#include "analytics/analytics_reporter.h"
#include "app/config_file.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/post_task_and_reply.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "installer/window/flow_prompt.h"
#include "installer/flow_test_hooks.h"
#include "installer/query/info_url.h"
#include "installer/query/package_source.h"
#include "installer/staging/staged_install.h"
#include "system/archive/archive_extract.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/backup_copy.h"
#include "system/env_checks.h"
#include "system/folder_access.h"
#include "system/install_folder_text.h"
#include "system/file_util.h"
#include "system/registry_records.h"
#include "system/shortcuts.h"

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

const int kUrlWaitMs = 200;

// The moves of the flow, one row each; everything else is refused.
const struct {
  FlowState from;
  FlowState to;
} kMoves[] = {
    {FlowState::kOpening, FlowState::kPreparing},     {FlowState::kPreparing, FlowState::kChoosing},
    {FlowState::kChoosing, FlowState::kDownloading},  {FlowState::kDownloading, FlowState::kExtracting},
    {FlowState::kExtracting, FlowState::kInstalling}, {FlowState::kInstalling, FlowState::kComplete},
    {FlowState::kOpening, FlowState::kEnded},         {FlowState::kPreparing, FlowState::kEnded},
    {FlowState::kChoosing, FlowState::kEnded},        {FlowState::kDownloading, FlowState::kEnded},
    {FlowState::kExtracting, FlowState::kEnded},      {FlowState::kInstalling, FlowState::kEnded},
    {FlowState::kComplete, FlowState::kEnded},
};

std::wstring Prompt(const wchar_t* key) { return Global().prompts.Get(key); }

event_analytics::AnalyticsReporter* Reporter() { return event_analytics::AnalyticsReporter::GetInstance(); }

// File thread. Only folders an administrator controls are written and run
// from; they stay held until the records are written. `recorded`: the
// product's records name the folder. Returns the refused folder (empty when
// held) and *status why.
std::wstring CreateInstallFolder(const std::wstring& path, bool recorded, AdminFolderStatus* status) {
  SIMLOG_ALWAYS(kFlowLogSource, "Create release path");
  *status = AdminFolderStatus::kHeld;
  if (path.empty()) return std::wstring();
  std::wstring refused;
  *status = HoldInstallFolders(path, true, &refused, recorded);
  if (*status == AdminFolderStatus::kHeld) return std::wstring();
  SIMLOG_ALWAYS(kFlowLogSource, "install folder refused (%s):%s", AdminFolderStatusText(*status),
                WideToAnsi(refused).c_str());
  return refused.empty() ? path : refused;
}

void ReleaseInstallFoldersLater() {
  // After whatever the file thread is doing in them.
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([] { ReleaseInstallFolders(); }));
}

}  // namespace

namespace {

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

}  // namespace

// The shape "^[a-zA-Z]:\\{1}(?:[^/:*?"<>|])*[^./:*?"<>|]{1}$|[a-zA-Z]:\\" matched
// against the whole text, checked directly: a drive root, or a drive root
// followed by characters a folder may have, the last of them not a dot.
bool IsWellFormedInstallPath(const std::wstring& text) {
  if (text.size() < 3 || !IsAsciiLetter(text[0]) || text[1] != L':' || text[2] != L'\\') return false;
  if (text.size() > 3) {
    for (size_t i = 3; i < text.size(); ++i)
      if (wcschr(L"/:*?\"<>|", text[i]) && text[i] != L'\0') return false;
    if (text.back() == L'.') return false;
    // A folder text ending in a backslash is still being typed; only a bare
    // drive root may end so.
    if (text.back() == L'\\') return false;
  }
  return text.find(L"\\\\") == std::wstring::npos && text.find(L".\\") == std::wstring::npos &&
         text.find(L"\\.") == std::wstring::npos;
}

bool IsFlowMove(FlowState from, FlowState to) {
  for (const auto& move : kMoves)
    if (move.from == from && move.to == to) return true;
  return false;
}

const char* FlowStateName(FlowState state) {
  static const char* const kNames[] = {"opening",    "preparing",  "choosing", "downloading",
                                       "extracting", "installing", "complete", "ended"};
  return kNames[int(state)];
}

namespace {

InfoQuerySetup QuerySetup() {
  const CGlobal& g = Global();
  InfoQuerySetup setup;
  setup.commandLine.url = g.packageUrl;
  setup.commandLine.size = strtoull(g.packageSize.c_str(), nullptr, 10);
  setup.commandLine.md5 = g.packageMd5;
  // Its requests go where the vendor's hosts lead, never further.
  setup.vendorHosts = CommandLineVendorHosts(g);
  setup.serverSizeWins = g.hasFileUrl;
  setup.commandLineComplete = !g.packageUrl.empty() && !g.packageSize.empty();
  setup.requestUrl = [] { return BuildInfoUrl(); };
  setup.localEndpoints = BuildHasLocalEndpoints();
  return setup;
}

}  // namespace

CInstallFlow::CInstallFlow(InstallFlowObserver* observer, FlowParts parts)
    : observer_(observer),
      parts_(std::move(parts)),
      query_(this, parts_.transport, parts_.clock, QuerySetup()),
      download_(this, parts_.transport, parts_.clock, parts_.store),
      unattended_(Global().autoUpgrade),
      installFolder_(Global().installPath),
      oldShortcutNames_(StandardOldShortcutNames()) {}

CInstallFlow::~CInstallFlow() { weakOwner_.Invalidate(); }

int CInstallFlow::stage() const {
  switch (state_) {
    case FlowState::kDownloading:
      return downloadDone_ ? 3 : 2;
    case FlowState::kExtracting:
    case FlowState::kInstalling:
      return 3;
    case FlowState::kComplete:
      return 4;
    default:
      return 1;
  }
}

void CInstallFlow::MoveTo(FlowState state) {
  if (!IsFlowMove(state_, state)) {
    SIMLOG_DEBUG(kFlowLogSource, "flow refused the move %s -> %s", FlowStateName(state_), FlowStateName(state));
    return;
  }
  state_ = state;
  observer_->OnFlowState(state);
}

void CInstallFlow::After(int delay_ms, void (CInstallFlow::*step)()) {
  parts_.clock->PostDelayed(
      [weak = weakOwner_.GetWeakPtr(this), step]() mutable {
        if (CInstallFlow* self = weak.get()) (self->*step)();
      },
      delay_ms);
}

void CInstallFlow::Notify(const char* event) { observer_->OnFlowEvent(event); }

// ---- stopping, failures and prompts ------------------------------------------------------

void CInstallFlow::Stop() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!stopped_) ReleaseInstallFoldersLater();
  stopped_ = true;
  query_.Stop();
  download_.Stop();
  if (unpack_) {
    // Its thread deletes the staging folder as it ends.
    unpack_->Cancel();
    unpack_ = nullptr;
  }
  if (staged_ && !committing_) {
    staged_ = false;
    const std::wstring folder = installFolder_;
    base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([folder] { DiscardStaging(folder); }));
  }
}

void CInstallFlow::End(FlowEnd end) {
  Stop();
  observer_->OnFlowEnded(end);
}

void CInstallFlow::Ask(const FlowPrompt& prompt, std::function<void(int)> then) {
  if (unattended_) {
    // Nobody would answer: a notice is logged, a question takes its
    // cautious answer.
    SIMLOG_ALWAYS(kFlowLogSource, "-auto: prompt not shown:%s", WideToAnsi(prompt.text).c_str());
    if (then) then(prompt.kind == kFlowPromptNotice ? 1 : 0);
    return;
  }
  ++promptsOpen_;
  auto weak = weakOwner_.GetWeakPtr(this);
  observer_->AskUser(prompt, [weak, then](int answer) mutable {
    CInstallFlow* self = weak.get();
    if (!self) return;
    --self->promptsOpen_;
    if (then) then(answer);
    // A download that finished behind the prompt goes on now.
    self->After(0, &CInstallFlow::TryDownloadComplete);
  });
}

void CInstallFlow::Fatal(const std::wstring& text) {
  // One fatal prompt ends the flow; a later one has nothing to add, and
  // nothing may go on behind it (with "-auto" a download would).
  if (stopped_) return;
  Stop();
  Notify("fatal");
  if (unattended_) {
    SIMLOG_ALWAYS(kFlowLogSource, "-auto: prompt not shown:%s", WideToAnsi(text).c_str());
    End(FlowEnd::kClose);
    return;
  }
  ++promptsOpen_;
  auto weak = weakOwner_.GetWeakPtr(this);
  observer_->AskUser({L"", text, kFlowPromptNotice}, [weak](int) mutable {
    if (CInstallFlow* self = weak.get()) {
      --self->promptsOpen_;
      self->End(FlowEnd::kClose);
    }
  });
}

void CInstallFlow::FailWith(FlowFailure failure, int detail) { Fatal(Prompt(ReportFlowFailure(failure, detail))); }

int CInstallFlow::ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) {
  int result = 0;
  Ask({key, text, kind}, [&result](int answer) { result = answer; });
  return result;
}

void CInstallFlow::CloseMainWindow() { End(FlowEnd::kClose); }

bool CInstallFlow::RefuseWhileOpening() {
  if (state_ != FlowState::kOpening) return false;
  Reporter()->ReportExit("32True Color");
  Fatal(Prompt(L"Resolution"));
  return true;
}

// ---- preparation ------------------------------------------------------------------

void CInstallFlow::OnWindowShown(bool true_color) {
  if (state_ != FlowState::kOpening) return;
  // Without a 32-bit colour display the layered opening never really
  // finishes: the flow stays opening and every action ends in the
  // Resolution prompt.
  if (!true_color) {
    SIMLOG_ALWAYS(kFlowLogSource, "display is not 32-bit colour");
    Notify("not-ready");
    return;
  }
  MoveTo(FlowState::kPreparing);
  parts_.prepare([weak = weakOwner_.GetWeakPtr(this)](PreparationResult result) mutable {
    if (CInstallFlow* self = weak.get()) self->OnPrepared(result);
  });
  Notify("appeared");
}

void CInstallFlow::OnPrepared(PreparationResult result) {
  if (stopped_) return;
  if (!result.checksPassed) {
    Fatal(result.checksPrompt);
    return;
  }
  // Fatal: the flow stops before the prompt shows, so nothing below goes on.
  if (!result.registryOk) Fatal(Prompt(L"64error"));
  if (stopped_) return;
  previousFolder_ = result.previousPath;
  if (!previousFolder_.empty()) {
    installFolder_ = previousFolder_;
    // The steps take the target from here when the flow makes them.
    Global().installPath = installFolder_;
    Global().previousInstallPath = previousFolder_;
    overlayInstall_ = true;
  }
  packageFolder_ = result.packageFolder.folder;
  packagePath_ = result.packageFolder.path;
  prepared_ = true;
  const CGlobal& g = Global();
  if (!g.cmdInstallPathRefused.empty() && previousFolder_.empty()) {
    if (unattended_) {
      // Unattended, nobody could choose: installing elsewhere would surprise.
      FailWith(kFailInstallPathRefused);
      return;
    }
    refusedFolder_ = g.cmdInstallPath;
  }
  MoveTo(FlowState::kChoosing);
  Notify("ready");
  if (!refusedFolder_.empty()) {
    // The custom panel shows the folder and its error; the user chooses.
    Ask({L"InstallPathRefused",
         g.prompts.With(L"InstallPathRefused", refusedFolder_,
                        L"The folder {0} cannot be used for the installation. Please choose another folder."),
         kFlowPromptNotice},
        nullptr);
  }
  if (!result.packageFolderReady) {
    FailWith(kFailNoWorkArea);
    return;
  }
  query_.Start();
  if (unattended_) StartAutoUpgrade();
}

void CInstallFlow::StartAutoUpgrade() {
  if (stopped_ || state_ != FlowState::kChoosing) return;
  if (!previousFolder_.empty()) overlayInstall_ = true;
  EnterDownloadStage();
  SIMLOG_ALWAYS(kFlowLogSource, "upgrade install immediately");
  StartDownloadStage();
}

// ---- the download-information query -------------------------------------------------------

void CInstallFlow::OnInfoAnswered(const PackageDescription& package, const std::wstring& language) {
  if (stopped_) return;
  if (!language.empty()) chosenLanguage_ = language;
  package_ = package;
  packageKnown_ = true;
  download_.StartProbe(package_);
  // A download stage that waits for the URL goes on at once; its look is
  // the safety net should this answer be lost.
  if (waitingForUrl_) StartDownloadStage();
}

void CInstallFlow::OnInfoFailed(FlowFailure failure, int detail) { FailWith(failure, detail); }

void CInstallFlow::OnInfoUnanswered() {
  // Unattended, the silence is reported, not shown.
  if (unattended_) Reporter()->ReportDownloadFail("Service_Unanswered");
  // Not fatal: the query goes on behind the prompt.
  Ask({L"ServiceError", Prompt(L"ServiceError"), kFlowPromptNotice}, nullptr);
  Notify("query-unanswered");
}

void CInstallFlow::OnQueryEvent(const char* event) { Notify(event); }

// ---- the install click --------------------------------------------------------------

bool CInstallFlow::IsAcceptableFolderText(const std::wstring& text) {
  return IsWellFormedInstallPath(text) &&
         ResolveUserInstallFolder(text, Global().productFolder, nullptr) == kInstallFolderAccepted;
}

void CInstallFlow::Install(const InstallChoice& choice) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (RefuseWhileOpening()) return;
  if (!prepared_ || state_ != FlowState::kChoosing || stopped_) return;
  if (choice.customPanel) {
    CustomInstall(choice);
    return;
  }
  if (!previousFolder_.empty()) hadEarlierInstall_ = true;
  CEnvironmentChecks checks;
  if (!checks.CheckInstallDriveSpace()) return;
  if (!hadEarlierInstall_) {
    EnterDownloadStage();
    SIMLOG_DEBUG(kFlowLogSource, "User click to install immediately");
    StartDownloadStage();
    return;
  }
  if (choice.keepDataBox) {
    if (choice.keepData) {
      overlayInstall_ = true;
      EnterDownloadStage();
      PostOldInstallCleanup(true, true);
      return;
    }
    Ask({L"Installed", Prompt(L"Installed"), kFlowPromptContinue}, [this](int yes) {
      if (yes) {
        EnterDownloadStage();
        PostOldInstallCleanup(false, true);
      } else {
        SIMLOG_DEBUG(kFlowLogSource, "User click Cancel delete old data");
      }
    });
    return;
  }
  PostOldInstallCleanup(true, false);
  EnterDownloadStage();
  SIMLOG_DEBUG(kFlowLogSource, "User click to overlay installation");
  StartDownloadStage();
}

void CInstallFlow::CustomInstall(const InstallChoice& choice) {
  const std::wstring& text = choice.folderText;
  SIMLOG_DEBUG(kFlowLogSource, "Custom install path" GBK_COLON "%s", WideToAnsi(text).c_str());
  if (text.size() > 3 && text.back() == L'\\') SIMLOG_DEBUG(kFlowLogSource, kLogCutBackslash);
  // A drive root becomes a folder under it; a refused text installs nothing.
  std::wstring folder;
  if (ResolveUserInstallFolder(text, Global().productFolder, &folder) != kInstallFolderAccepted) {
    Notify("path-refused");
    return;
  }
  installFolder_ = folder;
  Global().installPath = folder;
  CEnvironmentChecks checks;
  if (checks.RefuseVolumeWithoutAccessLists(folder, InstallFolderRefusalText(folder, AdminFolderStatus::kNoAccessLists)))
    return;
  if (checks.WarnIfOutsideCodePage(folder)) return;
  if (!checks.CheckInstallDriveSpace()) return;
  // The shortcut box decides the desktop shortcut (and with it the
  // start-menu folder).
  wantShortcut_ = choice.shortcut;
  EnterDownloadStage();
  StartDownloadStage();
}

void CInstallFlow::PostOldInstallCleanup(bool keep_data, bool then_start_download) {
  // The earlier installation keeps working (its player runs, its shortcuts
  // stay) until the new one is checked and about to replace it: the
  // cleanup runs on the file thread right before the files change.
  oldInstallCleanup_ = true;
  oldCleanupStandardOnly_ = keep_data;
  if (then_start_download) StartDownloadStage();
}

std::function<void()> CInstallFlow::BeforeFilesChange() const {
  const bool cleanup = oldInstallCleanup_;
  const bool standard_only = oldCleanupStandardOnly_;
  const std::vector<std::string> names = oldShortcutNames_;
  return [cleanup, standard_only, names] {
    StopProductProcesses();
    if (cleanup) RemoveOldShortcuts(standard_only, names);
  };
}

// ---- the download -------------------------------------------------------------------

void CInstallFlow::EnterDownloadStage() {
  MoveTo(FlowState::kDownloading);
  FlowProgress progress;
  progress.download = true;
  progress.total = package_.size;
  progress.startedOver = true;
  observer_->OnFlowProgress(progress);
  Notify("stage");
}

void CInstallFlow::StartDownloadStage() {
  if (stopped_ || download_.started() || state_ != FlowState::kDownloading) return;
  waitingForUrl_ = !packageKnown_;
  if (waitingForUrl_) {
    SIMLOG_ALWAYS(kFlowLogSource, "Download URL Empty");
    After(kUrlWaitMs, &CInstallFlow::StartDownloadStage);
    return;
  }
  if (!CheckRoom()) return;
  SIMLOG_DEBUG(kFlowLogSource, "start to CombineRealInstallPath");
  SIMLOG_DEBUG(kFlowLogSource, kLogBeforeCombine, WideToAnsi(installFolder_).c_str());
  const std::wstring folder = installFolder_;
  const bool recorded = !previousFolder_.empty() && _wcsicmp(previousFolder_.c_str(), folder.c_str()) == 0;
  auto weak = weakOwner_.GetWeakPtr(this);
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([weak, folder, recorded] {
                       AdminFolderStatus status = AdminFolderStatus::kHeld;
                       const std::wstring refused = CreateInstallFolder(folder, recorded, &status);
                       // What a run that was stopped or killed left staged: finished
                       // when its commit had begun, else deleted.
                       if (refused.empty()) {
                         // A roll-forward must not meet files the product holds.
                         if (GetFileAttributesW(CommitMarkOf(folder).c_str()) != INVALID_FILE_ATTRIBUTES)
                           StopProductProcesses();
                         RecoverStaging(folder, Global().lockedFiles);
                       }
                       if (refused.empty()) return;
                       base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([weak, refused, status]() mutable {
                                            if (CInstallFlow* self = weak.get())
                                              self->Fatal(InstallFolderRefusalText(refused, status));
                                          }));
                     }));

  // A backup copy of the package that the product left behind: deleted only
  // when a handle shows it is a plain file of the recorded size directly in
  // one of our folders.
  std::wstring backup, backup_size;
  if (ReadBackupRecord(&backup, &backup_size))
    RemoveBackupCopy(backup, backup_size, {installFolder_, previousFolder_, Global().workPath});

  Reporter()->ReportDownloadStart();
  Notify("download-start");
  if (parts_.makeUnpacker) download_.LeaveCheckToCaller();
  download_.SetPieceBytes(parts_.pieceBytes);
  download_.Start(packagePath_);
}

bool CInstallFlow::CheckRoom() {
  if (!parts_.freeBytes) return true;
  const uint64_t size = package_.size;
  const uint64_t work_free = parts_.freeBytes(packageFolder_);
  if (work_free != UINT64_MAX && work_free < size) {
    FailWith(kFailDiskFull);
    return false;
  }
  // The unpacked files are not known before the archive's header comes:
  // the player's packages unpack to about two and a half times their size.
  const uint64_t unpacked = size / 2 * 5;
  const std::wstring root = installFolder_.substr(0, 3);
  const uint64_t install_free = parts_.freeBytes(root);
  if (install_free != UINT64_MAX && install_free < unpacked) {
    ReportFlowFailure(kFailInstallDiskFull);
    const CGlobal& g = Global();
    Fatal(g.prompts.Get(L"FREEDISK1") + root.substr(0, 1) + g.prompts.Get(L"FREEDISK2"));
    return false;
  }
  return true;
}

void CInstallFlow::OnDownloadProgress(float share, float transferred) {
  if (stopped_) return;
  FlowProgress progress;
  // The last fifth of the bar belongs to the installation.
  progress.bar = 0.8f * share;
  progress.download = true;
  progress.fraction = transferred;
  progress.total = download_.package().size;
  observer_->OnFlowProgress(progress);
}

void CInstallFlow::OnDownloadStartedOver() {
  // The whole file comes again over the second stack, into what may be
  // another file: it is unpacked after its download.
  if (unpack_) GiveUpStreaming();
  // The whole file comes again from its first byte: the figures start anew.
  FlowProgress progress;
  progress.download = true;
  progress.total = download_.package().size;
  progress.startedOver = true;
  progress.bar = -1.0f;
  observer_->OnFlowProgress(progress);
}

void CInstallFlow::OnDownloadFailed(FlowFailure failure) { FailWith(failure); }

void CInstallFlow::OnDownloadEvent(const char* event) { Notify(event); }

void CInstallFlow::OnPackageBytes(uint64_t start, uint64_t end) {
  if (stopped_ || streamGivenUp_ || !parts_.makeUnpacker) return;
  if (!unpack_) {
    StreamUnpackRequest request;
    request.delegate = weakOwner_.GetWeakPtr<StreamUnpackDelegate>(this);
    request.target = InstallTarget::OfRun();
    request.packagePath = download_.path();
    request.size = download_.package().size;
    request.md5 = download_.package().md5;
    unpack_ = parts_.makeUnpacker(request);
    if (!unpack_ || !unpack_->Start()) {
      SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack not started");
      unpack_ = nullptr;
      GiveUpStreaming();
      return;
    }
  }
  unpack_->Arrived(start, end);
}

void CInstallFlow::OnUnpackWants(uint64_t start, uint64_t end) {
  if (!stopped_ && unpack_) download_.Prefer(start, end);
}

void CInstallFlow::GiveUpStreaming() {
  streamGivenUp_ = true;
  if (unpack_) {
    unpack_->Cancel();
    unpack_ = nullptr;
  }
  // A download already complete is checked as it would have been.
  if (packageArrived_) download_.CheckPackage();
}

void CInstallFlow::OnPackageArrived() {
  if (stopped_) return;
  packageArrived_ = true;
  // Otherwise the unpacker's outcome moves the flow on: the installing
  // stage begins once the package is known to be the one named. (Its last
  // bytes may have been told, and staged, before the last request ended.)
  if (!staged_ && (!unpack_ || streamGivenUp_)) GiveUpStreaming();
}

void CInstallFlow::OnStreamUnpacked(const StreamUnpackOutcome& outcome) {
  if (stopped_ || streamGivenUp_) return;
  switch (outcome.result) {
    case StreamUnpackResult::kStaged:
      unpack_ = nullptr;
      staged_ = true;
      downloadDone_ = true;
      ReportDownloadFinishOnce();
      TryDownloadComplete();
      return;
    case StreamUnpackResult::kMismatch:
      unpack_ = nullptr;
      FailWith(kFailPackageMd5);
      return;
    case StreamUnpackResult::kCancelled:
      return;
    default:
      // The decoder could not go along: the download's own check and the
      // extraction step after it, with the tool as before.
      GiveUpStreaming();
      return;
  }
}

void CInstallFlow::CommitStaged() {
  if (!staged_ || committing_ || state_ != FlowState::kExtracting || stopped_) return;
  committing_ = true;
  const std::wstring folder = installFolder_;
  const std::vector<std::string> locked = Global().lockedFiles;
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE,
      [folder, locked, before = BeforeFilesChange()] {
        before();
        ExtractOutcome outcome;
        outcome.success = CommitOrDiscardStaging(folder, locked);
        if (!outcome.success) outcome.errorCode = kExtractFailed;
        return outcome;
      },
      weakOwner_.GetWeakPtr<ExtractStepDelegate>(this), &ExtractStepDelegate::OnExtractFinished);
}

void CInstallFlow::ReportDownloadFinishOnce() {
  if (downloadFinishReported_) return;
  downloadFinishReported_ = true;
  Reporter()->ReportDownloadFinish();
}

void CInstallFlow::OnPackageReady() {
  if (stopped_) return;
  downloadDone_ = true;
  ReportDownloadFinishOnce();
  TryDownloadComplete();
}

// ---- installing ------------------------------------------------------------------------

void CInstallFlow::TryDownloadComplete() {
  // The extraction waits while a prompt is open; the prompt's end looks again.
  if (!downloadDone_ || stopped_ || promptsOpen_ > 0) return;
  if (state_ == FlowState::kDownloading) {
    MoveTo(FlowState::kExtracting);
    installingProgress_ = 0.0f;
    After(370, &CInstallFlow::InstallingCreepStep);
    Notify("installing");
  } else if (state_ != FlowState::kExtracting || extractStep_ || committing_) {
    return;
  }
  if (staged_) {
    CommitStaged();
    return;
  }
  extractStep_ = new CExtractStep(weakOwner_.GetWeakPtr<ExtractStepDelegate>(this), BeforeFilesChange());
  // The step holds the package from now on, and lets go when it ends.
  extractStep_->SetPackage(download_.TakePackage());
  extractStep_->Start();
}

void CInstallFlow::InstallingCreepStep() {
  if (stopped_ || installersEnded_) return;
  if (installingProgress_ < 0.811f) {
    installingProgress_ = 0.811f;
  } else if (installingProgress_ < 0.9f) {
    installingProgress_ += 0.001f;
  } else if (installingProgress_ < 0.99f) {
    installingProgress_ += 0.0005f;
  }
  FlowProgress progress;
  progress.bar = installingProgress_;
  observer_->OnFlowProgress(progress);
  int next = installingProgress_ < 0.9f ? 300 : installingProgress_ < 0.95f ? 800 : 2000;
  if (installingProgress_ < 0.99f) After(next, &CInstallFlow::InstallingCreepStep);
}

void CInstallFlow::OnExtractFinished(ExtractOutcome outcome) {
  if (stopped_) return;
  if (!outcome.success) {
    FailWith(ExtractionFailure(outcome.errorCode), outcome.errorCode);
    return;
  }
  WriteConfLanguage(!chosenLanguage_.empty() && !overlayInstall_ ? chosenLanguage_ : Global().languageTag);
  MoveTo(FlowState::kInstalling);
  installSteps_ = new CInstallSteps(weakOwner_.GetWeakPtr<InstallStepsDelegate>(this));
  installSteps_->Start();
}

void CInstallFlow::OnInstallersEnded(float fraction) {
  installersEnded_ = true;
  FlowProgress progress;
  progress.bar = fraction;
  observer_->OnFlowProgress(progress);
}

void CInstallFlow::OnInstallStepsDone(const InstallStepsResult& result) {
  installersEnded_ = true;
  if (stopped_) return;
  if (result.playerMissing) {
    FailWith(kFailNoPlayer);
    return;
  }
  if (!result.success) {
    Fatal(Prompt(result.promptKey.empty() ? L"Fileoccupied" : result.promptKey.c_str()));
    return;
  }
  rebootNeeded_ = result.rebootNeeded;
  Completion();
}

void CInstallFlow::Completion() {
  SIMLOG_DEBUG(kFlowLogSource, "Start to set regedit");
  WriteSetupRecords();
  WriteHighDpiFlag();
  if (wantShortcut_) CreateDesktopShortcut();
  // Held until now, so that what the records name is what was installed.
  ReleaseInstallFoldersLater();
  MoveTo(FlowState::kComplete);
  Notify("complete");
  if (rebootNeeded_) {
    CEnvironmentChecks checks;
    checks.OfferRestart(Prompt(L"Reboot"));
    CloseOnCompletePanel();
  }
}

// ---- the player and closing ---------------------------------------------------------------

void CInstallFlow::StartPlayer() {
  if (state_ != FlowState::kComplete) return;
  Stop();
  PostPackageFolderCleanup(packageFolder_);
  observer_->OnFlowEnded(FlowEnd::kHideAndClose);
  Notify("start");
  StartProduct();
  MoveTo(FlowState::kEnded);
}

void CInstallFlow::CloseOnCompletePanel() {
  PostPackageFolderCleanup(packageFolder_);
  End(FlowEnd::kHideAndClose);
}

void CInstallFlow::RequestClose(CloseSource source) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (source == CloseSource::kSystemMenu) SIMLOG_ALWAYS(kFlowLogSource, "OnSysCommand()");
  switch (stage()) {
    case 1:
      Ask({L"", L"", kFlowPromptQuestion}, [this, source](int yes) {
        if (!yes) return;
        if (source == CloseSource::kCloseButton) Reporter()->ReportExit("Quit");
        End(FlowEnd::kClose);
      });
      break;
    case 2: {
      // The system menu asks the dialog's own question and reports nothing.
      const bool button = source == CloseSource::kCloseButton;
      Ask({button ? L"Downloading" : L"", button ? Prompt(L"Downloading") : L"", kFlowPromptQuestion},
          [this, button](int yes) {
            if (!yes) return;
            if (button) {
              SIMLOG_DEBUG(kFlowLogSource, kLogUserQuit);
              Stop();
              PostPackageFolderCleanup(packageFolder_);
              Reporter()->ReportDownloadFail("Quit");
            }
            End(FlowEnd::kClose);
          });
      break;
    }
    case 3:
      observer_->OnCloseRefused();
      break;
    default:
      if (source == CloseSource::kSystemMenu) {
        After(0, &CInstallFlow::CloseOnCompletePanel);
      } else {
        CloseOnCompletePanel();
      }
      break;
  }
}
