#include "installer/flow/install_flow.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "analytics/analytics_reporter.h"
#include "base/text_conversion.h"
#include "installer/flow_log.h"
#include "installer/query/package_source.h"
#include "log/log.h"
#include "system/install_folder_text.h"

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
// A prompt that an unattended run must show closes itself after this long
// with its cautious answer, so that the run still ends.
const int kUnattendedPromptMs = 60 * 1000;

event_analytics::AnalyticsReporter* Reporter() { return event_analytics::AnalyticsReporter::GetInstance(); }

bool IsAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

InfoQuerySetup QuerySetupOf(const RunSettings& settings) {
  const CommandLinePackage& given = settings.commandLine;
  InfoQuerySetup setup;
  setup.commandLine.url = given.url;
  setup.commandLine.size = strtoull(given.size.c_str(), nullptr, 10);
  setup.commandLine.md5 = given.md5;
  setup.serverSizeWins = given.hasFileUrl;
  setup.commandLineComplete = !given.url.empty() && !given.size.empty();
  const std::string url = settings.infoUrl;
  setup.requestUrl = [url] { return url; };
  setup.localEndpoints = BuildHasLocalEndpoints();
  // Its requests go where the vendor's hosts lead, never further.
  setup.vendorHosts = CommandLineVendorHosts(settings.infoEndpoint);
  return setup;
}

InstallTarget StartTarget(const RunSettings& settings) {
  InstallTarget target;
  target.folder = settings.installFolder.folder;
  target.product = settings.product;
  target.folders = settings.folders;
  target.debug = settings.switches.debug;
  return target;
}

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

CInstallFlow::CInstallFlow(const RunSettings& settings, FlowParts parts)
    : settings_(settings),
      parts_(std::move(parts)),
      query_(this, parts_.transport, parts_.clock, QuerySetupOf(settings_)),
      download_(this, parts_.transport, parts_.clock, parts_.store),
      target_(StartTarget(settings_)) {}

CInstallFlow::~CInstallFlow() { weakOwner_.Invalidate(); }

std::wstring CInstallFlow::refusedFolder() const {
  const bool prepared = state_ != FlowState::kOpening && state_ != FlowState::kPreparing;
  const StartInstallFolder& start = settings_.installFolder;
  return prepared && !start.refusedBecause.empty() && target_.previousFolder.empty() ? start.requested
                                                                                       : std::wstring();
}

FlowStage CInstallFlow::stage() const { return StateRowOf(state_, package_ == PackagePhase::kReady).stage; }

void CInstallFlow::MoveTo(FlowState state) {
  if (!IsFlowMove(state_, state)) {
    SIMLOG_DEBUG(kFlowLogSource, "flow refused the move %s -> %s", FlowStateName(state_), FlowStateName(state));
    return;
  }
  state_ = state;
  if (observer_) observer_->OnFlowState(state);
}

void CInstallFlow::After(int delay_ms, void (CInstallFlow::*step)()) {
  parts_.clock->PostDelayed(
      [weak = weakOwner_.GetWeakPtr(this), step]() mutable {
        CInstallFlow* self = weak.get();
        if (self && !self->stopped()) (self->*step)();
      },
      delay_ms);
}

void CInstallFlow::Notify(const char* event) {
  if (trace_) trace_->OnFlowEvent(event);
}

void CInstallFlow::Show(FlowProgress progress) {
  progress.waiting = waits_.any();
  shown_ = progress;
  if (observer_) observer_->OnFlowProgress(progress);
}

void CInstallFlow::ShowWaiting() {
  const bool waiting = waits_.any();
  if (waiting == shown_.waiting || stopped()) return;
  shown_.waiting = waiting;
  Notify(waiting ? "waiting" : "waiting-end");
  // The panel shows it while the package is being fetched.
  if (state_ != FlowState::kDownloading || package_ == PackagePhase::kReady) return;
  FlowProgress again = shown_;
  again.startedOver = false;
  if (again.bar < 0.0f) again.bar = 0.0f;
  Show(again);
}

// ---- stopping, failures and prompts ------------------------------------------------------

void CInstallFlow::Stop() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (stopped()) return;
  query_.Stop();
  download_.Stop();
  if (unpacker_) {
    // Its thread deletes the staging folder as it ends.
    unpacker_->Cancel();
    unpacker_ = nullptr;
  }
  // What was staged but not committed is of no use to anyone.
  if (unpack_ == UnpackRoad::kStaged) parts_.effects->DiscardStaging(target_);
  // Steps under way keep the folders held until they end.
  hold_ = nullptr;
  MoveTo(FlowState::kEnded);
}

void CInstallFlow::End(FlowEnd end) {
  Stop();
  if (observer_) observer_->OnFlowEnded(end);
}

std::wstring CInstallFlow::Prompt(const wchar_t* key) const { return settings_.prompts.Get(key); }

void CInstallFlow::Ask(const FlowPrompt& prompt, std::function<void(bool)> then) {
  if (settings_.switches.unattended) {
    // Nobody is asked to answer it: a notice is logged, a question takes
    // its cautious answer.
    SIMLOG_ALWAYS(kFlowLogSource, "-auto: prompt not shown:%s", WideToAnsi(prompt.text).c_str());
    if (then) then(prompt.kind == PromptKind::kNotice);
    return;
  }
  Present(prompt, std::move(then));
}

void CInstallFlow::AskPerson(const FlowPrompt& prompt, std::function<void(bool)> then) {
  Present(prompt, std::move(then));
}

void CInstallFlow::AskEvenUnattended(FlowPrompt prompt, std::function<void(bool)> then) {
  if (settings_.switches.unattended) {
    SIMLOG_ALWAYS(kFlowLogSource, "-auto: prompt shown for %d s:%s", kUnattendedPromptMs / 1000,
                  WideToAnsi(prompt.text).c_str());
    prompt.closeAfterMs = kUnattendedPromptMs;
  }
  Present(prompt, std::move(then));
}

void CInstallFlow::Present(const FlowPrompt& prompt, std::function<void(bool)> then) {
  if (!observer_) {
    if (then) then(prompt.unansweredYes);
    return;
  }
  ++promptsOpen_;
  auto weak = weakOwner_.GetWeakPtr(this);
  observer_->AskUser(prompt, [weak, then](bool yes) mutable {
    CInstallFlow* self = weak.get();
    if (!self) return;
    --self->promptsOpen_;
    if (then) then(yes);
    // A download that finished behind the prompt goes on now.
    self->After(0, &CInstallFlow::TryDownloadComplete);
  });
}

void CInstallFlow::Fatal(const std::wstring& text) {
  // One fatal prompt ends the flow; a later one has nothing to add, and
  // nothing goes on behind it.
  if (stopped()) return;
  Stop();
  Notify("fatal");
  FlowPrompt prompt;
  prompt.text = text;
  prompt.kind = PromptKind::kNotice;
  prompt.unansweredYes = true;
  prompt.fatal = true;
  AskEvenUnattended(prompt, [weak = weakOwner_.GetWeakPtr(this)](bool) mutable {
    if (CInstallFlow* self = weak.get())
      if (self->observer_) self->observer_->OnFlowEnded(FlowEnd::kClose);
  });
}

void CInstallFlow::FailWith(FlowFailure failure, int detail) { Fatal(Prompt(ReportFlowFailure(failure, detail))); }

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
  parts_.effects->Prepare([weak = weakOwner_.GetWeakPtr(this)](PreparationResult result) mutable {
    if (CInstallFlow* self = weak.get()) self->OnPrepared(result);
  });
  Notify("appeared");
}

void CInstallFlow::OnPrepared(PreparationResult result) {
  if (stopped()) return;
  if (!result.checksPassed) {
    Fatal(result.checksPrompt);
    return;
  }
  if (!result.registryOk) {
    Fatal(Prompt(L"64error"));
    return;
  }
  target_.is64 = result.is64;
  if (!result.previousPath.empty()) {
    target_.folder = result.previousPath;
    target_.previousFolder = result.previousPath;
    old_ = OldInstall::kUpgraded;
  }
  packageFolder_ = result.packageFolder;
  const StartInstallFolder& start = settings_.installFolder;
  if (!start.refusedBecause.empty() && target_.previousFolder.empty()) {
    const std::wstring text =
        settings_.prompts.With(L"InstallPathRefused", start.requested,
                               L"The folder {0} cannot be used for the installation. Please choose another folder.");
    SIMLOG_ALWAYS(kFlowLogSource, "-installpath: refused (%s):%s", start.refusedBecause.c_str(),
                  WideToAnsi(start.requested).c_str());
    if (settings_.switches.unattended) {
      // Unattended, nobody could choose: installing elsewhere would surprise.
      ReportFlowFailure(kFailInstallPathRefused);
      Fatal(text);
      return;
    }
    MoveTo(FlowState::kChoosing);
    Notify("ready");
    // The custom panel shows the folder and its error; the user chooses.
    Ask({L"InstallPathRefused", text, PromptKind::kNotice}, nullptr);
  } else {
    MoveTo(FlowState::kChoosing);
    Notify("ready");
  }
  if (!result.packageFolderReady) {
    FailWith(kFailNoWorkArea);
    return;
  }
  query_.Start();
  if (settings_.switches.unattended) StartAutoUpgrade();
}

void CInstallFlow::StartAutoUpgrade() {
  if (stopped() || state_ != FlowState::kChoosing) return;
  EnterDownloadStage();
  SIMLOG_ALWAYS(kFlowLogSource, "upgrade install immediately");
  StartDownloadStage();
}

// ---- the download-information query -------------------------------------------------------

void CInstallFlow::OnInfoAnswered(const PackageDescription& package, const std::wstring& language) {
  if (stopped()) return;
  if (!language.empty()) chosenLanguage_ = language;
  const bool waiting = package_ == PackagePhase::kWaitingForUrl;
  package_ = PackagePhase::kKnown;
  waits_.service = false;
  ShowWaiting();
  // One name per package: a run that was stopped finds its bytes again.
  // Whatever else earlier runs left in the folder goes.
  if (!packageFolder_.folder.empty()) {
    packageFolder_.path = packageFolder_.folder + PackageFileName(package);
    parts_.effects->RemoveOtherPackages(packageFolder_.folder, packageFolder_.path);
  }
  download_.StartProbe(package);
  // A download stage that waits for the URL goes on at once; its look is
  // the safety net should this answer be lost.
  if (waiting) StartDownloadStage();
}

void CInstallFlow::OnInfoFailed(FlowFailure failure, int detail) { FailWith(failure, detail); }

void CInstallFlow::OnInfoUnanswered() {
  // Unattended, the silence is reported, not shown.
  if (settings_.switches.unattended) Reporter()->ReportDownloadFail("Service_Unanswered");
  // Not fatal: the query goes on behind the prompt.
  Ask({L"ServiceError", Prompt(L"ServiceError"), PromptKind::kNotice}, nullptr);
  Notify("query-unanswered");
}

void CInstallFlow::OnQueryEvent(const char* event) { Notify(event); }

void CInstallFlow::OnInfoRetryLater() {
  // The service is asked again later: the panel says the download waits.
  waits_.service = true;
  ShowWaiting();
}

// ---- the install click --------------------------------------------------------------

bool CInstallFlow::IsAcceptableFolderText(const std::wstring& text) const {
  return IsWellFormedInstallPath(text) &&
         ResolveUserInstallFolder(text, settings_.product.productFolder, nullptr) == kInstallFolderAccepted;
}

std::wstring CInstallFlow::FolderRefusalText(const std::wstring& folder, AdminFolderStatus status) const {
  if (status == AdminFolderStatus::kNoAccessLists)
    return settings_.prompts.With(L"FolderFileSystem", folder,
                                  L"The drive of the folder {0} stores no access rights (FAT or exFAT): anyone "
                                  L"could change the installed programs there. Please choose a folder on an NTFS "
                                  L"drive.");
  return settings_.prompts.With(L"FolderOwner", folder,
                                L"Users other than administrators can change the folder {0}: the installer "
                                L"installs nothing into it. Please choose another folder.");
}

bool CInstallFlow::JudgeFolder(const std::wstring& folder, bool name_too) {
  if (parts_.effects->StoresNoAccessLists(folder)) {
    Ask({L"FolderFileSystem", FolderRefusalText(folder, AdminFolderStatus::kNoAccessLists), PromptKind::kNotice},
        nullptr);
    return false;
  }
  if (name_too && !parts_.effects->NameFitsCodePage(folder)) {
    Ask({L"Character", Prompt(L"Character"), PromptKind::kNotice}, nullptr);
    return false;
  }
  if (!parts_.effects->HasRoomToInstall(folder)) {
    const std::wstring drive = folder.substr(0, 1);
    Fatal(Prompt(L"FREEDISK1") + drive + Prompt(L"FREEDISK2"));
    return false;
  }
  return true;
}

void CInstallFlow::Install(const InstallChoice& choice) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (RefuseWhileOpening()) return;
  if (state_ != FlowState::kChoosing) return;
  if (choice.customPanel) {
    CustomInstall(choice);
    return;
  }
  if (!JudgeFolder(target_.folder, false)) return;
  if (target_.previousFolder.empty()) {
    EnterDownloadStage();
    SIMLOG_DEBUG(kFlowLogSource, "User click to install immediately");
    StartDownloadStage();
    return;
  }
  // The earlier installation keeps working (its player runs, its shortcuts
  // stay) until the new one is checked and about to replace it: what goes
  // of it goes right before the files change.
  if (choice.keepDataBox) {
    if (choice.keepData) {
      old_ = OldInstall::kStandardShortcutsGo;
      EnterDownloadStage();
      StartDownloadStage();
      return;
    }
    Ask({L"Installed", Prompt(L"Installed"), PromptKind::kContinue}, [this](bool yes) {
      if (!yes) {
        SIMLOG_DEBUG(kFlowLogSource, "User click Cancel delete old data");
        return;
      }
      old_ = OldInstall::kAllShortcutsGo;
      EnterDownloadStage();
      StartDownloadStage();
    });
    return;
  }
  old_ = OldInstall::kStandardShortcutsGo;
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
  if (ResolveUserInstallFolder(text, settings_.product.productFolder, &folder) != kInstallFolderAccepted) {
    Notify("path-refused");
    return;
  }
  if (!JudgeFolder(folder, true)) return;
  target_.folder = folder;
  // The shortcut box decides the desktop shortcut (and with it the
  // start-menu folder).
  wantShortcut_ = choice.shortcut;
  EnterDownloadStage();
  StartDownloadStage();
}

void CInstallFlow::OnFolderPicked(const std::wstring& folder) {
  if (state_ != FlowState::kChoosing) return;
  // A drive without access lists is refused; the FAT32 warning would say less.
  if (parts_.effects->StoresNoAccessLists(folder)) {
    Ask({L"FolderFileSystem", FolderRefusalText(folder, AdminFolderStatus::kNoAccessLists), PromptKind::kNotice},
        nullptr);
    return;
  }
  if (!parts_.effects->IsOnFat32(folder)) return;
  Ask({L"Fat", Prompt(L"Fat"), PromptKind::kNotice}, nullptr);
}

// ---- the download -------------------------------------------------------------------

void CInstallFlow::EnterDownloadStage() {
  MoveTo(FlowState::kDownloading);
  FlowProgress progress;
  progress.download = true;
  progress.total = download_.package().size;
  progress.startedOver = true;
  Show(progress);
  Notify("stage");
}

void CInstallFlow::StartDownloadStage() {
  if (stopped() || state_ != FlowState::kDownloading) return;
  // Once only: the folders are being held, or the download runs.
  if (package_ != PackagePhase::kUnknown && package_ != PackagePhase::kKnown &&
      package_ != PackagePhase::kWaitingForUrl)
    return;
  if (package_ == PackagePhase::kUnknown || package_ == PackagePhase::kWaitingForUrl) {
    package_ = PackagePhase::kWaitingForUrl;
    SIMLOG_ALWAYS(kFlowLogSource, "Download URL Empty");
    After(kUrlWaitMs, &CInstallFlow::StartDownloadStage);
    return;
  }
  if (!CheckRoom()) return;
  SIMLOG_DEBUG(kFlowLogSource, "start to CombineRealInstallPath");
  SIMLOG_DEBUG(kFlowLogSource, kLogBeforeCombine, WideToAnsi(target_.folder).c_str());
  package_ = PackagePhase::kFetching;
  // The package goes to the work area, never into the install folders: it
  // starts coming while they are being held (10-15 ms of the file thread,
  // after the package file's making), and what unpacks into them waits for
  // the hold.
  Reporter()->ReportDownloadStart();
  Notify("download-start");
  if (parts_.makeUnpacker) download_.LeaveCheckToCaller();
  download_.SetPieceBytes(parts_.pieceBytes);
  download_.Start(packageFolder_.path);
  parts_.effects->HoldFolders(target_, [weak = weakOwner_.GetWeakPtr(this)](FolderHold hold) mutable {
    if (CInstallFlow* self = weak.get()) self->OnFoldersHeld(hold);
  });
}

void CInstallFlow::OnFoldersHeld(FolderHold hold) {
  if (stopped()) return;
  if (!hold.hold) {
    const std::wstring& folder = hold.refused.empty() ? target_.folder : hold.refused;
    Fatal(FolderRefusalText(folder, hold.status));
    return;
  }
  hold_ = hold.hold;
  parts_.effects->RemoveBackupCopy(target_);
  Notify("folders-held");
  // The unpacker starts with every byte that came while the folders were
  // being held.
  const base::ByteRanges in = download_.bytesIn();
  if (parts_.makeUnpacker && unpack_ == UnpackRoad::kNone && in.Bytes() != 0) {
    if (StartUnpacker()) in.ForEach([this](uint64_t start, uint64_t end) { unpacker_->Arrived(start, end); });
  } else if (package_ == PackagePhase::kArrived && unpack_ == UnpackRoad::kNone) {
    GiveUpStreaming();
  }
  TryDownloadComplete();
}

bool CInstallFlow::CheckRoom() {
  const uint64_t size = download_.package().size;
  const uint64_t work_free = parts_.effects->FreeBytes(packageFolder_.folder);
  if (work_free != UINT64_MAX && work_free < size) {
    FailWith(kFailDiskFull);
    return false;
  }
  // The unpacked files are not known before the archive's header comes:
  // the player's packages unpack to about two and a half times their size.
  const uint64_t unpacked = size / 2 * 5;
  const std::wstring root = target_.folder.substr(0, 3);
  const uint64_t install_free = parts_.effects->FreeBytes(root);
  if (install_free != UINT64_MAX && install_free < unpacked) {
    ReportFlowFailure(kFailInstallDiskFull);
    Fatal(Prompt(L"FREEDISK1") + root.substr(0, 1) + Prompt(L"FREEDISK2"));
    return false;
  }
  return true;
}

void CInstallFlow::OnDownloadProgress(float share, float transferred) {
  if (stopped()) return;
  FlowProgress progress;
  // The last fifth of the bar belongs to the installation.
  progress.bar = 0.8f * share;
  progress.download = true;
  progress.fraction = transferred;
  progress.total = download_.package().size;
  Show(progress);
}

void CInstallFlow::OnDownloadStartedOver() {
  // The whole file comes again over the second stack, into what may be
  // another file: it is unpacked after its download.
  if (unpack_ == UnpackRoad::kStreaming) GiveUpStreaming();
  FlowProgress progress;
  progress.download = true;
  progress.total = download_.package().size;
  progress.startedOver = true;
  progress.bar = -1.0f;
  Show(progress);
}

void CInstallFlow::OnDownloadResumed(uint64_t present) {
  if (stopped()) return;
  // The bar starts where the earlier run stopped; the speed counts only
  // what this run fetches.
  const uint64_t total = download_.package().size;
  FlowProgress progress;
  progress.download = true;
  progress.total = total;
  progress.startedOver = true;
  progress.fraction = total ? float(double(present) / double(total)) : 0.0f;
  progress.bar = 0.8f * progress.fraction;
  Show(progress);
  Notify("resumed");
}

void CInstallFlow::OnNetworkWait(bool waiting) {
  waits_.network = waiting;
  ShowWaiting();
}

void CInstallFlow::OnDownloadRestarted() {
  if (stopped()) return;
  // The earlier run's bytes were not this package's: everything of them is
  // dropped and the package comes from nothing, unpacked as it arrives.
  if (unpacker_) {
    unpacker_->Cancel();
    unpacker_ = nullptr;
  }
  unpack_ = UnpackRoad::kNone;
  package_ = PackagePhase::kFetching;
  FlowProgress progress;
  progress.download = true;
  progress.total = download_.package().size;
  progress.startedOver = true;
  progress.bar = 0.0f;
  Show(progress);
}

void CInstallFlow::OnDownloadFailed(FlowFailure failure) { FailWith(failure); }

void CInstallFlow::OnDownloadEvent(const char* event) { Notify(event); }

void CInstallFlow::OnPackageBytes(uint64_t start, uint64_t end) {
  if (stopped() || !parts_.makeUnpacker) return;
  if (unpack_ == UnpackRoad::kNone) {
    // The unpacker writes into the install folders: not before they are
    // held (the hold starts it with the bytes in by then).
    if (!hold_ || !StartUnpacker()) return;
  }
  if (unpack_ == UnpackRoad::kStreaming) unpacker_->Arrived(start, end);
}

bool CInstallFlow::StartUnpacker() {
  StreamUnpackRequest request;
  request.delegate = weakOwner_.GetWeakPtr<StreamUnpackDelegate>(this);
  request.target = target_;
  request.packagePath = download_.path();
  request.size = download_.package().size;
  request.md5 = download_.package().md5;
  unpacker_ = parts_.makeUnpacker(request);
  if (!unpacker_ || !unpacker_->Start()) {
    SIMLOG_ALWAYS(kFlowLogSource, "Stream unpack not started");
    unpacker_ = nullptr;
    GiveUpStreaming();
    return false;
  }
  unpack_ = UnpackRoad::kStreaming;
  return true;
}

void CInstallFlow::OnUnpackWants(uint64_t start, uint64_t end) {
  if (!stopped() && unpack_ == UnpackRoad::kStreaming) download_.Prefer(start, end);
}

void CInstallFlow::GiveUpStreaming() {
  unpack_ = UnpackRoad::kAfterDownload;
  if (unpacker_) {
    unpacker_->Cancel();
    unpacker_ = nullptr;
  }
  // A download already complete is checked as it would have been.
  if (package_ == PackagePhase::kArrived) download_.CheckPackage();
}

void CInstallFlow::OnPackageArrived() {
  if (stopped()) return;
  // Its last bytes may have been told, and staged, before the last request
  // ended: the installation goes on from the staging.
  if (package_ != PackagePhase::kReady) package_ = PackagePhase::kArrived;
  // Bytes that came before the folders were held go to the unpacker the
  // hold starts; a package with none the hold checks.
  if (unpack_ == UnpackRoad::kNone && !hold_) return;
  // Otherwise the unpacker's outcome moves the flow on: the installing
  // stage begins once the package is known to be the one named.
  if (unpack_ == UnpackRoad::kNone || unpack_ == UnpackRoad::kAfterDownload) GiveUpStreaming();
}

void CInstallFlow::OnStreamUnpacked(const StreamUnpackOutcome& outcome) {
  if (stopped() || unpack_ != UnpackRoad::kStreaming) return;
  switch (outcome.result) {
    case StreamUnpackResult::kStaged:
      unpacker_ = nullptr;
      unpack_ = UnpackRoad::kStaged;
      PackageReady();
      return;
    case StreamUnpackResult::kMismatch:
      unpacker_ = nullptr;
      // Resumed bytes that were not this package's: once more from nothing.
      if (download_.RestartAfterMismatch()) return;
      FailWith(kFailPackageMd5);
      return;
    case StreamUnpackResult::kCancelled:
      return;
    case StreamUnpackResult::kNotStreamable:
    case StreamUnpackResult::kFailed:
      // The decoder could not go along: the download's own check and the
      // extraction step after it, with the tool as before.
      GiveUpStreaming();
      return;
  }
}

void CInstallFlow::OnPackageReady() {
  if (stopped()) return;
  PackageReady();
}

void CInstallFlow::PackageReady() {
  if (package_ == PackagePhase::kReady) return;
  package_ = PackagePhase::kReady;
  Reporter()->ReportDownloadFinish();
  TryDownloadComplete();
}

// ---- installing ------------------------------------------------------------------------

void CInstallFlow::TryDownloadComplete() {
  // The files wait while a prompt is open, and for the folders' hold; the
  // prompt's end and the hold look again.
  if (package_ != PackagePhase::kReady || stopped() || promptsOpen_ > 0 || !hold_) return;
  if (state_ == FlowState::kDownloading) {
    MoveTo(FlowState::kExtracting);
    After(370, &CInstallFlow::InstallingCreepStep);
    Notify("installing");
  } else if (state_ != FlowState::kExtracting) {
    return;
  }
  if (unpack_ == UnpackRoad::kCommitting || unpack_ == UnpackRoad::kInPlace) return;
  const bool staged = unpack_ == UnpackRoad::kStaged;
  unpack_ = UnpackRoad::kCommitting;
  BeforeFilesChange before;
  before.removeShortcuts = old_ == OldInstall::kStandardShortcutsGo || old_ == OldInstall::kAllShortcutsGo;
  before.standardNamesOnly = old_ != OldInstall::kAllShortcutsGo;
  auto reply = [weak = weakOwner_.GetWeakPtr(this)](ExtractOutcome outcome) mutable {
    if (CInstallFlow* self = weak.get()) self->OnFilesInPlace(outcome);
  };
  if (staged) {
    parts_.effects->CommitStaged(target_, hold_, before, reply);
  } else {
    // The step holds the package from now on, and lets go when it ends.
    parts_.effects->Extract(target_, hold_, before, download_.TakePackage(), reply);
  }
}

void CInstallFlow::InstallingCreepStep() {
  float bar = shown_.bar;
  if (bar >= 1.0f) return;
  if (bar < 0.811f) {
    bar = 0.811f;
  } else if (bar < 0.9f) {
    bar += 0.001f;
  } else if (bar < 0.99f) {
    bar += 0.0005f;
  }
  FlowProgress progress;
  progress.bar = bar;
  Show(progress);
  int next = bar < 0.9f ? 300 : bar < 0.95f ? 800 : 2000;
  if (bar < 0.99f) After(next, &CInstallFlow::InstallingCreepStep);
}

void CInstallFlow::OnFilesInPlace(ExtractOutcome outcome) {
  if (stopped()) return;
  if (!outcome.success) {
    FailWith(ExtractionFailure(outcome.errorCode), outcome.errorCode);
    return;
  }
  unpack_ = UnpackRoad::kInPlace;
  // A language the service chose is written for a new installation only.
  parts_.effects->WriteConfLanguage(
      target_, !chosenLanguage_.empty() && old_ == OldInstall::kNone ? chosenLanguage_ : settings_.languageTag);
  MoveTo(FlowState::kInstalling);
  Notify("installers");
  auto weak = weakOwner_.GetWeakPtr(this);
  parts_.effects->RunInstallers(
      target_, hold_,
      [weak]() mutable {
        CInstallFlow* self = weak.get();
        if (!self) return;
        // The creep stops; the bar is full.
        FlowProgress progress;
        progress.bar = 1.0f;
        self->Show(progress);
      },
      [weak](InstallStepsResult result) mutable {
        if (CInstallFlow* self = weak.get()) self->OnInstallStepsDone(result);
      });
}

void CInstallFlow::OnInstallStepsDone(InstallStepsResult result) {
  shown_.bar = 1.0f;  // the creep stops
  if (stopped()) return;
  if (result.playerMissing) {
    FailWith(kFailNoPlayer);
    return;
  }
  if (!result.success) {
    Fatal(Prompt(result.promptKey.empty() ? L"Fileoccupied" : result.promptKey.c_str()));
    return;
  }
  Completion(result.rebootNeeded);
}

void CInstallFlow::Completion(bool reboot) {
  SIMLOG_DEBUG(kFlowLogSource, "Start to set regedit");
  parts_.effects->Register(target_, wantShortcut_);
  // Registered: nothing works in the folders any more.
  hold_ = nullptr;
  MoveTo(FlowState::kComplete);
  Notify("complete");
  if (!reboot) return;
  FlowPrompt prompt;
  prompt.key = L"Reboot";
  prompt.text = Prompt(L"Reboot");
  prompt.kind = PromptKind::kRestart;
  prompt.unansweredYes = false;  // nobody said yes: no restart
  AskEvenUnattended(prompt, [this](bool yes) {
    if (yes) parts_.effects->RestartWindows();
    CloseOnCompletePanel();
  });
}

// ---- the player and closing ---------------------------------------------------------------

void CInstallFlow::StartPlayer() {
  if (state_ != FlowState::kComplete) return;
  Notify("start");
  parts_.effects->CleanPackageFolder(packageFolder_.folder);
  if (parts_.effects->StartPlayer(target_)) {
    End(FlowEnd::kHideAndClose);
    return;
  }
  PlayerNotStarted();
}

void CInstallFlow::PlayerNotStarted() {
  // Nothing started with our rights in its place: the user starts it.
  FlowPrompt prompt;
  prompt.key = L"StartFromShortcut";
  prompt.text = settings_.prompts.With(
      L"StartFromShortcut", std::wstring(),
      L"Plovex is installed. Please start it from the Plovex shortcut on your desktop.");
  prompt.kind = PromptKind::kNotice;
  prompt.unansweredYes = true;
  Stop();
  AskEvenUnattended(prompt, [weak = weakOwner_.GetWeakPtr(this)](bool) mutable {
    if (CInstallFlow* self = weak.get())
      if (self->observer_) self->observer_->OnFlowEnded(FlowEnd::kHideAndClose);
  });
}

void CInstallFlow::CloseOnCompletePanel() {
  parts_.effects->CleanPackageFolder(packageFolder_.folder);
  End(FlowEnd::kHideAndClose);
}

void CInstallFlow::RequestClose(CloseSource source) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (source == CloseSource::kSystemMenu) SIMLOG_ALWAYS(kFlowLogSource, "OnSysCommand()");
  const bool button = source == CloseSource::kCloseButton;
  switch (StateRowOf(state_, package_ == PackagePhase::kReady).close) {
    case CloseRule::kAskQuit:
      AskPerson({L"", L"", PromptKind::kQuestion}, [this, button](bool yes) {
        if (!yes || stopped()) return;
        if (button) Reporter()->ReportExit("Quit");
        End(FlowEnd::kClose);
      });
      return;
    case CloseRule::kAskDownloading:
      // The system menu asks the dialog's own question and reports nothing.
      AskPerson({button ? L"Downloading" : L"", button ? Prompt(L"Downloading") : L"", PromptKind::kQuestion},
                [this, button](bool yes) {
                  if (!yes || stopped()) return;
                  if (button) {
                    SIMLOG_DEBUG(kFlowLogSource, kLogUserQuit);
                    // A pause: the package and its journal stay (the
                    // download's stop writes it), so that the next start
                    // goes on from here.
                    Stop();
                    Reporter()->ReportDownloadFail("Quit");
                  }
                  End(FlowEnd::kClose);
                });
      return;
    case CloseRule::kRefuse:
      if (observer_) observer_->OnCloseRefused();
      return;
    case CloseRule::kClose:
      if (button) {
        CloseOnCompletePanel();
      } else {
        After(0, &CInstallFlow::CloseOnCompletePanel);
      }
      return;
    case CloseRule::kNothing:
      return;
  }
}
