#include "net/fetch_jobs.h"

#include <curl/curl.h>

#include <vector>

#include "base/closure.h"
#include "base/thread.h"
#include "net/curl_file_download.h"
#include "log/log.h"

namespace net {
namespace {

// The whole-file transfer's progress reaches the owner after at least this
// many more bytes.
const double kWholeFileReportStep = 1009455.0;
// How long the whole-file transfer waits for the cancelled transfers to let
// go of the file, all together; one that still holds it then is left alone
// and the transfer writes a fresh file beside it.
const DWORD kCancelledTransferWaitMs = 1000;

// True when nobody else has the file open for writing (it may be missing).
bool CanTakeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  return GetLastError() != ERROR_SHARING_VIOLATION;
}

// The file the whole-file transfer writes: the one asked for, or a fresh one
// beside it when a cancelled transfer still holds that.
std::wstring WritableFile(const std::wstring& path) {
  if (CanTakeFile(path)) return path;
  for (int n = 1; n < 100; ++n) {
    std::wstring fresh = path + L"." + std::to_wstring(n);
    if (GetFileAttributesW(fresh.c_str()) == INVALID_FILE_ATTRIBUTES) return fresh;
  }
  return path;
}

// Cancelled transfers whose threads may still write their files (UI thread).
std::vector<base::scoped_refptr<URLFetcher>>& Draining() {
  static std::vector<base::scoped_refptr<URLFetcher>> draining;
  return draining;
}

// Lets go of the ended ones; looks again while any is left.
void PruneDraining() {
  std::vector<base::scoped_refptr<URLFetcher>>& draining = Draining();
  for (size_t i = 0; i < draining.size();) {
    if (draining[i]->WaitForEnd(0)) {
      draining.erase(draining.begin() + i);
    } else {
      ++i;
    }
  }
  if (!draining.empty()) base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([] { PruneDraining(); }), 500 * 1000);
}

void KeepDraining(const base::scoped_refptr<URLFetcher>& fetcher) {
  if (!fetcher || fetcher->WaitForEnd(0)) return;
  std::vector<base::scoped_refptr<URLFetcher>>& draining = Draining();
  draining.push_back(fetcher);
  if (draining.size() == 1) base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([] { PruneDraining(); }), 500 * 1000);
}

std::vector<base::scoped_refptr<URLFetcher>> DrainingInto(const std::wstring& path) {
  std::vector<base::scoped_refptr<URLFetcher>> found;
  for (const auto& fetcher : Draining())
    if (fetcher->file_path == path) found.push_back(fetcher);
  return found;
}

FetchRequest FetcherRequest(const TransferRequest& r) {
  switch (r.kind) {
    case TransferKind::kFile:
      return FetchRequest(r.url, r.path);
    case TransferKind::kRange:
      return FetchRequest(r.url, r.path, r.start, r.end);
    case TransferKind::kProbe:
      return FetchRequest(r.url, FETCH_RANGE_PROBE);
    default:
      return FetchRequest(r.url);
  }
}

class Program : public Transport {
 public:
  std::unique_ptr<Transfer> Start(const TransferRequest& request, TransferCallbacks callbacks) override {
    if (request.kind == TransferKind::kWholeFile) {
      std::unique_ptr<CWholeFileJob> job(new CWholeFileJob(request, std::move(callbacks)));
      job->Start();
      return std::move(job);
    }
    std::unique_ptr<CFetchJob> job(new CFetchJob(request, std::move(callbacks)));
    job->Start();
    return std::move(job);
  }
};

}  // namespace

Transport* ProgramTransport() {
  static Program transport;
  return &transport;
}

// ---- WinINet transfers ----------------------------------------------------------------

CFetchJob::CFetchJob(const TransferRequest& request, TransferCallbacks callbacks)
    : request_(request), callbacks_(std::move(callbacks)) {
  fetcher_ = CreateFetcher(FetcherRequest(request), this);
  fetcher_->expected_total = request.expectedTotal;
  fetcher_->response_limit = request.responseLimit;
  fetcher_->follow_redirects = request.followRedirects;
  if (request.kind == TransferKind::kRange) {
    fetcher_->progress_base = request.start;
    fetcher_->range_source = request.next;
    heardStart_ = request.start;
    heardEnd_ = request.end;
  }
}

CFetchJob::~CFetchJob() { Cancel(); }

void CFetchJob::Start() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  fetcher_->Start();
}

void CFetchJob::Cancel() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!fetcher_) return;
  // The fetcher may outlive the job until its transfer ends; it must not
  // call back into a job that is gone.
  fetcher_->Cancel();
  if (!ended_) KeepDraining(fetcher_);
  ended_ = true;
}

bool CFetchJob::ShortenRange(uint64_t new_end) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (request_.kind != TransferKind::kRange || !fetcher_->ShortenRange(heardStart_, new_end)) return false;
  if (new_end < heardEnd_) heardEnd_ = new_end;
  return true;
}

TransferPace CFetchJob::Pace() const {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  const URLFetcher::RangePace pace = fetcher_->Pace();
  TransferPace out;
  out.rangeStart = heardStart_;
  out.answered = pace.answered;
  out.answeredTick = pace.answered_tick;
  out.reachedTick = pace.reached_tick;
  if (pace.begin != heardStart_) {
    // Gone on to a range its owner has not heard of yet: the one it has
    // heard of is in.
    out.reached = out.readingTo = heardEnd_;
    return out;
  }
  out.reached = pace.reached;
  out.readingTo = pace.reading_to;
  return out;
}


bool CFetchJob::AnswerDelay(uint32_t* ms) const {
  DWORD delay = 0;
  if (!fetcher_->AnswerDelay(&delay)) return false;
  *ms = delay;
  return true;
}

void CFetchJob::OnFetchComplete(URLFetcher* source) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (ended_ || source != fetcher_.get()) return;
  ended_ = true;
  TransferEnd end;
  end.succeeded = source->succeeded;
  end.error = source->error_code;
  end.position = source->position;
  end.length = source->content_length;
  end.httpStatus = source->http_status;
  end.retryAfter = source->retry_after;
  if (source->succeeded) end.body = source->response;
  end.location = source->redirect_location;
  if (callbacks_.done) callbacks_.done(end);
}

void CFetchJob::OnFetchProgress(URLFetcher* source, float progress) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (ended_ || source != fetcher_.get()) return;
  if (callbacks_.progress) callbacks_.progress(progress, source->last_position);
}

void CFetchJob::OnFetchMoved(URLFetcher* source, uint64_t start, uint64_t end) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (ended_ || source != fetcher_.get()) return;
  heardStart_ = start;
  heardEnd_ = end;
  if (callbacks_.moved) callbacks_.moved(start, end);
}

// ---- the whole file over libcurl -------------------------------------------------------

struct CWholeFileJob::Shared {
  std::atomic<bool> cancel{false};
  TransferCallbacks callbacks;  // UI thread only
};

namespace {

// Thins the transfer's progress and hands it to the UI thread.
class ProgressRelay : public CLibcurlCallback {
 public:
  // `base`: where the transfer's body begins in the file (it resumes there).
  ProgressRelay(std::shared_ptr<CWholeFileJob::Shared> shared, const uint64_t* base)
      : shared_(std::move(shared)), base_(base) {}
  void OnCurlProgress(int, double total, double received) override {
    if (total == 0.0 || received <= last_ + kWholeFileReportStep) return;
    last_ = received;
    auto shared = shared_;
    const double base = double(*base_);
    const float fraction = float((base + received) / (base + total));
    const uint64_t at = uint64_t(base + received);
    base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([shared, fraction, at] {
                         if (!shared->cancel && shared->callbacks.progress) shared->callbacks.progress(fraction, at);
                       }));
  }

 private:
  std::shared_ptr<CWholeFileJob::Shared> shared_;
  const uint64_t* base_;
  double last_ = 0.0;
};

// libcurl's results for a connection that could not be made.
bool CurlFoundNoNetwork(int code) { return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT; }

}  // namespace

CWholeFileJob::CWholeFileJob(const TransferRequest& request, TransferCallbacks callbacks)
    : request_(request), shared_(std::make_shared<Shared>()) {
  shared_->callbacks = std::move(callbacks);
}

CWholeFileJob::~CWholeFileJob() { Cancel(); }

void CWholeFileJob::Start() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  auto shared = shared_;
  auto cancelled = DrainingInto(request_.path);
  const TransferRequest request = request_;
  base::PostToThread(base::THREAD_FILE, base::MakeLambdaClosure([shared, cancelled, request]() mutable {
                       // No cancelled transfer may write into the file once this
                       // one has begun.
                       const DWORD until = GetTickCount() + kCancelledTransferWaitMs;
                       for (auto& fetcher : cancelled) {
                         const DWORD now = GetTickCount();
                         fetcher->WaitForEnd(int32_t(until - now) > 0 ? until - now : 0);
                       }
                       cancelled.clear();
                       const std::wstring path = WritableFile(request.path);
                       CurlFileDownload download;
                       ProgressRelay relay(shared, &download.resumedFrom);
                       download.SetProgressReceiver(&relay, 0);
                       // Cancelling must not wait for the whole file.
                       download.SetCancelFlag(&shared->cancel);
                       TransferEnd end;
                       // A fresh file has nothing to resume from.
                       const uint64_t resume = path == request.path ? request.start : 0;
                       end.succeeded = download.Download(request.url, path, request.expectedTotal, resume);
                       // Behind a proxy the real cause of a failure is often the proxy.
                       const std::string route = download.proxy.empty() ? "no proxy" : "proxy " + download.proxy;
                       SIMLOG_ALWAYS("net\\fetch_jobs.cc", "whole file over libcurl: code %d, %s", download.result,
                                     route.c_str());
                       end.position = download.resumedFrom + download.written;
                       end.path = path;
                       if (!end.succeeded && CurlFoundNoNetwork(download.result)) end.error = FETCH_ERROR_NO_NETWORK;
                       base::PostToThread(base::THREAD_UI, base::MakeLambdaClosure([shared, end] {
                                            if (shared->cancel || !shared->callbacks.done) return;
                                            auto done = std::move(shared->callbacks.done);
                                            done(end);
                                          }));
                     }));
}

void CWholeFileJob::Cancel() { shared_->cancel = true; }

}  // namespace net
