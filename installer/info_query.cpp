/*
 * Drives the download-information query on the UI thread. Start either answers from the command
 * line or builds the info URL and starts a fetch through the CFetchUrl job, whose delegate hands
 * the body back to OnUrlFetched. An empty body cancels the fetcher and schedules Retry a second
 * later through a weak pointer; the destructor invalidates that pointer so no retry outlives the
 * query. A non-empty body is parsed and checked, and written into the global package fields before
 * the delegate is told. The stopped_ flag that Stop sets makes every later entry return at once.
 */
#include "installer/info_query.h"

#include "app/global.h"
#include "app/language.h"
#include "base/closure.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/time.h"
#include "installer/flow_log.h"
#include "installer/info_answer.h"
#include "installer/info_url.h"
#include "installer/package_source.h"
#include "log/log.h"

namespace {

// One second between retries, given in microseconds as PostToThread's delay takes them.
const int64_t kRetryDelayUs = 1000 * 1000;
// Without any answer for this long the user is told once; the retries go on.
const int64_t kPatienceUs = 30 * 1000 * 1000LL;

}  // namespace

CInfoQuery::CInfoQuery(FetchURLDelegate* job_delegate, InfoQueryDelegate* delegate)
    : delegate_(delegate), job_(new CFetchUrl(job_delegate, Global().infoUrl)) {}

// Invalidated first, so a Retry already posted finds no target.
CInfoQuery::~CInfoQuery() { weakOwner_.Invalidate(); }

bool CInfoQuery::HasCommandLinePackage() const {
  const CGlobal& g = Global();
  // Both the URL and the size must be present; a URL alone still sends the query.
  return !g.packageUrl.empty() && !g.packageSize.empty();
}

void CInfoQuery::Start() {
  if (stopped_) return;
  CGlobal& g = Global();
  SIMLOG_DEBUG(kFlowLogSource, "start to query json");
  if (HasCommandLinePackage()) {
    SIMLOG_ALWAYS(kFlowLogSource, "has download param.");
    AnswerFromCommandLine();
    return;
  }
  g.infoUrl = BuildInfoUrl();
  // The patience clock starts only here. Retry does not reset it, so the 30 s count from the first
  // request.
  startedAt_ = base::Now();
  // Any fetcher left from an earlier Start is cancelled before it is replaced.
  if (job_->fetcher) job_->fetcher->Cancel();
  job_->fetcher = net::CreateFetcher(net::FetchRequest(g.infoUrl), job_.get());
  // Caps the answer's size before it is parsed.
  job_->fetcher->response_limit = kInfoAnswerByteLimit;
  job_->fetcher->Start();
  SIMLOG_DEBUG(kFlowLogSource, "test URL:%s", g.infoUrl.c_str());
}

void CInfoQuery::AnswerFromCommandLine() {
  const CGlobal& g = Global();
  // A URL of the command line needs https or an MD5 to check the package against.
  if (!IsAcceptablePackageUrl(g.packageUrl, PackageUrlOrigin::kCommandLine, g.packageMd5, BuildHasLocalEndpoints())) {
    SIMLOG_ALWAYS(kFlowLogSource, "package url refused:%s", g.packageUrl.c_str());
    delegate_->OnInfoFailed(kFailCommandLineUrl);
    return;
  }
  // The command line carries no language, so the delegate gets an empty tag.
  delegate_->OnInfoAnswered(std::wstring());
}

void CInfoQuery::Stop() {
  stopped_ = true;
  if (job_ && job_->fetcher) job_->fetcher->Cancel();
}

void CInfoQuery::Retry() {
  if (stopped_) return;
  CGlobal& g = Global();
  g.infoUrl = BuildInfoUrl();
  // Unlike Start, this neither cancels a fetcher nor resets startedAt_. OnUrlFetched has already
  // cancelled the old fetcher before posting this.
  job_->fetcher = net::CreateFetcher(net::FetchRequest(g.infoUrl), job_.get());
  job_->fetcher->response_limit = kInfoAnswerByteLimit;
  job_->fetcher->Start();
}

void CInfoQuery::OnUrlFetched(std::string response) {
  if (stopped_) return;
  CGlobal& g = Global();
  // Checked again here: if the globals now hold a command-line URL and size, those are answered
  // instead of this response.
  if (HasCommandLinePackage()) {
    SIMLOG_ALWAYS(kFlowLogSource, "has download param.");
    AnswerFromCommandLine();
    return;
  }
  if (response.empty()) {
    SIMLOG_ALWAYS(kFlowLogSource, "Query Json Failed");
    if (job_->fetcher) job_->fetcher->Cancel();
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), &CInfoQuery::Retry),
                       kRetryDelayUs);
    delegate_->OnQueryEvent("query-retry");
    // Example: if requests keep failing, the first empty answer that comes 30 s or more after
    // Start tells the user. unansweredTold_ keeps later ones silent while the retries go on.
    if (!unansweredTold_ && base::Now() - startedAt_ >= kPatienceUs) {
      // Told once and not fatal: the service may still come back.
      unansweredTold_ = true;
      SIMLOG_ALWAYS(kFlowLogSource, "download info unanswered for 30 s");
      delegate_->OnInfoUnanswered();
    }
    return;
  }
  SIMLOG_DEBUG(kFlowLogSource, "%s", response.c_str());
  InfoAnswer answer = ParseInfoAnswer(response);
  switch (answer.status) {
    case InfoAnswer::kMalformed:
      delegate_->OnInfoFailed(kFailAnswerMalformed);
      return;
    // A non-zero code neither fails nor retries: only the event is reported, no Retry is posted
    // and the delegate hears no end.
    case InfoAnswer::kCodeNotZero:
      delegate_->OnQueryEvent("query-code");
      return;
    case InfoAnswer::kNoData:
      delegate_->OnInfoFailed(kFailAnswerNoData);
      return;
    case InfoAnswer::kOk:
      break;
  }
  // An answer without file info, or with an empty URL, is refused as naming no package.
  if (!answer.hasFileInfo || answer.url.empty()) {
    delegate_->OnInfoFailed(kFailAnswerNoPackage);
    return;
  }
  if (!IsAcceptablePackageUrl(answer.url, PackageUrlOrigin::kService, answer.md5, BuildHasLocalEndpoints())) {
    SIMLOG_ALWAYS(kFlowLogSource, "package url refused:%s", answer.url.c_str());
    delegate_->OnInfoFailed(kFailPackageUrl);
    return;
  }
  // The three globals are written only after the URL passes, so a refused answer leaves the
  // earlier values in place.
  g.packageSize = answer.size;
  // The package is checked against this before anything in it is used.
  g.packageMd5 = answer.md5;
  g.packageUrl = answer.url;
  std::wstring language;
  // Only a tag that IsLanguageTag accepts is converted and handed on; an empty lan gives an empty
  // language with no log line.
  if (IsLanguageTag(answer.lan)) {
    language = Utf8ToWide(answer.lan);
  } else if (!answer.lan.empty()) {
    // Only a tag of the language table goes into conf.ini.
    SIMLOG_ALWAYS(kFlowLogSource, "ignored unknown language in download info");
  }
  delegate_->OnQueryEvent("query-done");
  delegate_->OnInfoAnswered(language);
}
