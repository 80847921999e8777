/*
 * Runs the download-information query on one thread. Start either answers at once from a complete
 * command line or sends a request. OnAnswer then either posts Send again after a randomized
 * backoff or parses the answer and calls the delegate's OnInfoAnswered or OnInfoFailed. Retries go
 * through the clock and transfer callbacks hold weak pointers, so neither reaches a destroyed
 * query, and stopped_ makes Stop final on every path.
 */
#include "installer/query/info_query.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

#include "app/language.h"
#include "base/text_conversion.h"
#include "base/time.h"
#include "installer/flow_log.h"
#include "installer/query/info_answer.h"
#include "installer/query/package_source.h"
#include "log/log.h"
#include "net/retry_after.h"

// Doubles from kInfoRetryFirstMs once per failure after the first, clamps to the cap, then scales
// by half to all. Failures 3 gives 4000 ms, so 2000 ms with share 0 and 3000 ms with share 0.5.
// Failures 7 reaches 64000 and is clamped to 60000.
uint32_t InfoRetryDelayMs(int failures, double share) {
  uint32_t wait = kInfoRetryFirstMs;
  for (int i = 1; i < failures && wait < kInfoRetryLongestMs; ++i) wait *= 2;
  if (wait > kInfoRetryLongestMs) wait = kInfoRetryLongestMs;
  return uint32_t(double(wait) * (0.5 + 0.5 * share));
}

// Adds up to half again to the asked wait, clamps to kInfoRetryAfterLimitMs and never goes below
// kInfoRetryFirstMs: 30 s with share 0.5 gives 37500 ms, and a Retry-After of 0 still waits 1000
// ms. Comparing as doubles first keeps a huge value out of the 32-bit result.
uint32_t InfoRetryAfterMs(uint32_t seconds, double share) {
  const double asked = double(seconds) * 1000.0;
  const double wait = asked * (1.0 + 0.5 * share);
  if (asked >= double(kInfoRetryAfterLimitMs) || wait >= double(kInfoRetryAfterLimitMs)) return kInfoRetryAfterLimitMs;
  return wait < double(kInfoRetryFirstMs) ? kInfoRetryFirstMs : uint32_t(wait);
}

CInfoQuery::CInfoQuery(InfoQueryDelegate* delegate, net::Transport* transport, base::Clock* clock,
                       InfoQuerySetup setup)
    : delegate_(delegate), transport_(transport), clock_(clock), setup_(std::move(setup)) {
  // Without a test-supplied source, a Mersenne Twister seeded from tick count and process id gives
  // the shares; the shared_ptr lets the copyable std::function hold the engine.
  if (!setup_.random) {
    auto engine = std::make_shared<std::mt19937>(unsigned(GetTickCount() ^ (GetCurrentProcessId() << 16)));
    setup_.random = [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
  }
}

// The weak owner is invalidated before the transfer is dropped, so a callback fired while
// cancelling finds no query.
CInfoQuery::~CInfoQuery() {
  weakOwner_.Invalidate();
  request_.reset();
}

void CInfoQuery::Start() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (stopped_) return;
  SIMLOG_DEBUG(kFlowLogSource, "start to query json");
  SIMLOG_DEBUG(kFlowLogSource, "query started at %llu ms of the system clock",
               (unsigned long long)base::SystemTimeMs());
  if (setup_.commandLineComplete) {
    SIMLOG_ALWAYS(kFlowLogSource, "has download param.");
    AnswerFromCommandLine();
    return;
  }
  startedAt_ = clock_->NowMs();
  Send();
}

void CInfoQuery::Send() {
  if (stopped_) return;
  net::TransferRequest request;
  request.kind = net::TransferKind::kMemory;
  request.url = setup_.requestUrl ? setup_.requestUrl() : std::string();
  request.responseLimit = kInfoAnswerByteLimit;
  // The previous transfer is released before the new one starts, so at most one request is
  // outstanding; its callback holds only a weak pointer.
  request_.reset();
  request_ = transport_->Start(request, {nullptr, [weak = weakOwner_.GetWeakPtr(this)](const net::TransferEnd& end) mutable {
                                           if (CInfoQuery* self = weak.get()) self->OnAnswer(end);
                                         }});
  SIMLOG_DEBUG(kFlowLogSource, "test URL:%s", request.url.c_str());
}

void CInfoQuery::AnswerFromCommandLine() {
  // The redirect rule owns copies of the vendor hosts and the endpoint flag, so it stays usable
  // after the query is gone.
  PackageDescription package = setup_.commandLine;
  package.serverSizeWins = setup_.serverSizeWins;
  package.redirectRule = [hosts = setup_.vendorHosts, local = setup_.localEndpoints](const std::string& from,
                                                                                    const std::string& location) {
    return FollowCommandLineRedirect(from, location, hosts, local);
  };
  // A URL of the command line needs https or an MD5 to check the package against.
  if (!IsAcceptablePackageUrl(package.url, PackageUrlOrigin::kCommandLine, package.md5, setup_.localEndpoints)) {
    SIMLOG_ALWAYS(kFlowLogSource, "package url refused:%s", package.url.c_str());
    delegate_->OnInfoFailed(kFailCommandLineUrl, 0);
    return;
  }
  delegate_->OnInfoAnswered(package, std::wstring());
}

void CInfoQuery::Stop() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  stopped_ = true;
  request_.reset();
}

void CInfoQuery::OnAnswer(const net::TransferEnd& end) {
  if (stopped_) return;
  // A failed transfer and a successful one with an empty body are treated alike: both count as no
  // answer and are retried, not failed.
  const std::string response = end.succeeded ? end.body : std::string();
  if (response.empty()) {
    SIMLOG_ALWAYS(kFlowLogSource, "Query Json Failed");
    request_.reset();
    ++failures_;
    uint32_t delay = InfoRetryDelayMs(failures_, setup_.random());
    uint32_t asked = 0;
    // Only a 429 or 503 with a parsable Retry-After replaces the backoff; failures_ still grows,
    // so a later plain failure waits longer.
    if ((end.httpStatus == 429 || end.httpStatus == 503) &&
        net::ParseRetryAfter(end.retryAfter, int64_t(time(nullptr)), &asked)) {
      delay = InfoRetryAfterMs(asked, setup_.random());
      SIMLOG_ALWAYS(kFlowLogSource, "download info: %d, Retry-After %u s", end.httpStatus, unsigned(asked));
    }
    SIMLOG_DEBUG(kFlowLogSource, "download info asked again in %u ms", unsigned(delay));
    clock_->PostDelayed(
        [weak = weakOwner_.GetWeakPtr(this)]() mutable {
          if (CInfoQuery* self = weak.get()) self->Send();
        },
        delay);
    delegate_->OnQueryEvent("query-retry");
    delegate_->OnInfoRetryLater();
    // startedAt_ marks the first request, so this measures the whole silence across retries, not
    // the time since the last one.
    if (!unansweredTold_ && clock_->NowMs() - startedAt_ >= kInfoPatienceMs) {
      // Told once and not fatal: the service may still come back.
      unansweredTold_ = true;
      SIMLOG_ALWAYS(kFlowLogSource, "download info unanswered for 30 s");
      delegate_->OnInfoUnanswered();
    }
    return;
  }
  SIMLOG_DEBUG(kFlowLogSource, "%s", response.c_str());
  InfoAnswer answer = ParseInfoAnswer(response);
  // Every result other than kOk is final: once the service has answered, nothing is retried.
  switch (answer.status) {
    case InfoAnswer::kMalformed:
      delegate_->OnInfoFailed(kFailAnswerMalformed, 0);
      return;
    case InfoAnswer::kCodeNotZero:
      // A refusal is told, not waited on: nothing else will come.
      delegate_->OnQueryEvent("query-code");
      delegate_->OnInfoFailed(kFailServiceRefused, answer.code);
      return;
    case InfoAnswer::kNoData:
      delegate_->OnInfoFailed(kFailAnswerNoData, 0);
      return;
    case InfoAnswer::kOk:
      break;
  }
  if (!answer.hasFileInfo || answer.url.empty()) {
    delegate_->OnInfoFailed(kFailAnswerNoPackage, 0);
    return;
  }
  // Service URLs meet the stricter rule: plain http only in local-endpoint builds, and only with
  // the MD5 the parser already required.
  if (!IsAcceptablePackageUrl(answer.url, PackageUrlOrigin::kService, answer.md5, setup_.localEndpoints)) {
    SIMLOG_ALWAYS(kFlowLogSource, "package url refused:%s", answer.url.c_str());
    delegate_->OnInfoFailed(kFailPackageUrl, 0);
    return;
  }
  PackageDescription package;
  package.url = answer.url;
  package.size = strtoull(answer.size.c_str(), nullptr, 10);
  // The package is checked against this before anything in it is used.
  package.md5 = answer.md5;
  package.version = answer.version;
  package.serverSizeWins = setup_.serverSizeWins;
  std::wstring language;
  // An unknown language leaves the delegate's language empty rather than failing; an empty lan
  // passes without a log line.
  if (IsLanguageTag(answer.lan)) {
    language = Utf8ToWide(answer.lan);
  } else if (!answer.lan.empty()) {
    // Only a tag of the language table goes into conf.ini.
    SIMLOG_ALWAYS(kFlowLogSource, "ignored unknown language in download info");
  }
  delegate_->OnQueryEvent("query-done");
  delegate_->OnInfoAnswered(package, language);
}
