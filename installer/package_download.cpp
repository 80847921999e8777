#include "installer/package_download.h"

#include <shlobj.h>
#include <mmsystem.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "app/global.h"
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/post_task_and_reply.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "installer/flow_test_hooks.h"
#include "installer/package_check.h"
#include "log/log.h"
#include "system/file_util.h"
#include "system/sys_info.h"

namespace {

const int64_t kModeWaitUs = 200 * 1000;
// Progress of the whole-file transfer is shown after at least this many bytes.
const double kCurlReportStep = 1009455.0;
// How long the fallback waits for a cancelled segment to let go of the file.
const DWORD kCancelledTransferWaitMs = 30000;
// A request's pace is judged once it has brought at least this much.
const uint32_t kPaceMinBytes = 64 * 1024;

// Bytes per second of a ranged request from its answer to its latest
// bytes; 0 when too little came to tell.
double RequestRate(const net::URLFetcher& fetcher, const net::URLFetcher::RangePace& pace) {
  const uint32_t bytes = pace.reached - fetcher.range_start;
  if (bytes < kPaceMinBytes) return 0.0;
  const DWORD ms = pace.reached_tick - pace.answered_tick;
  return double(bytes) * 1000.0 / double(ms ? ms : 1);
}

int64_t MsToUs(int ms) { return int64_t(ms) * 1000; }

uint32_t SizeValue(const std::string& text) { return uint32_t(strtoul(text.c_str(), nullptr, 10)); }

void DeletePackageFolderContents(std::wstring folder) {
  if (!folder.empty() && IsFolder(folder)) DeleteTree(folder, false);
}

bool Preallocate(const std::wstring& path, uint32_t size) {
  SIMLOG_DEBUG(kFlowLogSource, "install pack save path:%s", WideToAnsi(path).c_str());
  CreateParentFolders(ParentFolderOf(path));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// File thread: holds the package and checks the held bytes; a package that
// fails is let go and deleted.
std::shared_ptr<CHeldPackage> HoldAndCheck(const std::wstring& path, const std::string& expected, uint32_t size,
                                           int* result) {
  std::shared_ptr<CHeldPackage> held = CHeldPackage::Open(path);
  std::string actual;
  *result = kPackageUnreadable;
  if (held && held->size() != size) {
    *result = kPackageMd5Mismatch;
  } else if (held) {
    // Without an MD5 only an https transfer vouches for the bytes.
    *result = expected.empty() ? kPackageMd5Match : CheckPackageMd5(held->handle(), expected, &actual);
  }
  if (*result != kPackageMd5Match) {
    SIMLOG_ALWAYS(kFlowLogSource, "package md5 check failed:%s, expected:%s", actual.c_str(), expected.c_str());
    held.reset();
    DeleteFileForce(path);
  }
  return held;
}

using WeakDownload = base::WeakPtr<CPackageDownload>;

// Thins the whole-file transfer's progress and hands it to the download on
// the UI thread.
class CurlProgressRelay : public CLibcurlCallback {
 public:
  explicit CurlProgressRelay(const WeakDownload& weak) : weak_(weak) {}
  void OnCurlProgress(int, double total, double received) override {
    if (total == 0.0 || received <= last_ + kCurlReportStep) return;
    last_ = received;
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(new WeakDownload(weak_),
                                                                &CPackageDownload::OnCurlFraction,
                                                                float(received / total)));
  }

 private:
  WeakDownload weak_;
  double last_ = 0.0;
};

// File thread: the whole-file transfer, once no cancelled request writes any more.
bool RunFallback(const WeakDownload& weak, std::vector<base::scoped_refptr<net::URLFetcher>> cancelled,
                 const std::string& url, const std::wstring& path, uint32_t size,
                 std::shared_ptr<std::atomic<bool>> cancel) {
  // The cancelled segments stop at their next read; none may write into the
  // file once the whole-file transfer has begun.
  for (auto& fetcher : cancelled)
    if (fetcher) fetcher->WaitForEnd(kCancelledTransferWaitMs);
  cancelled.clear();
  CurlProgressRelay relay(weak);
  CurlFileDownload download;
  download.SetProgressReceiver(&relay, 0);
  // Closing must not wait for the whole package.
  download.SetCancelFlag(cancel.get());
  return download.Download(url, path, size);
}

}  // namespace

CPackageDownload::CPackageDownload(PackageDownloadDelegate* delegate, BreakPointFetchDelegate* segment_jobs,
                                   FetchFileDelegate* stream_job, TestBreakPointDelegate* probe_job)
    : delegate_(delegate),
      random_(static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16))) {
  const CGlobal& g = Global();
  stream_.reset(new CFetchFile(stream_job, g.packageUrl, g.packagePath));
  for (Segment& segment : segments_)
    segment.job.reset(new CBreakPointFetch(segment_jobs, g.packageUrl, g.packagePath, 0, 0));
  probe_.reset(new CTestBreakPoint(probe_job, g.infoUrl));
}

CPackageDownload::~CPackageDownload() { weakOwner_.Invalidate(); }

bool CPackageDownload::PrepareFolder() {
  CGlobal& g = Global();
  // The package is checked and then run with administrator rights: its
  // folder lies in the protected work area, where no program of the user
  // may write.
  if (g.workPath.empty()) return false;
  std::wstring folder = g.workPath + L"\\" + AppConfig()->GetPackageFolderName() + L"\\";
  g.packageFolderPath = folder;
  CreateParentFolders(folder);
  g.packagePath = folder + L"PlovexPackage" + std::to_wstring(static_cast<long long>(time(nullptr)));
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeletePackageFolderContents, folder));
  return true;
}

// ---- range probe and start ------------------------------------------------------

void CPackageDownload::StartProbe() {
  if (!Active()) return;
  if (probe_->fetcher) probe_->fetcher->Cancel();
  probe_->fetcher = net::CreateFetcher(net::FetchRequest(Global().packageUrl, net::FETCH_RANGE_PROBE), probe_.get());
  SIMLOG_DEBUG(kFlowLogSource, "range probe sent");
  probeTick_ = timeGetTime();
  probe_->fetcher->Start();
}

void CPackageDownload::OnRangeProbed(bool succeeded, FetchResult* result) {
  if (!Active()) return;
  // The whole wait for the probe, and the part of it its request took from
  // its start to the answer (the rest is the way through the threads).
  const unsigned waited = unsigned(timeGetTime() - probeTick_);
  DWORD request_ms = 0;
  if (probe_->fetcher && probe_->fetcher->AnswerDelay(&request_ms)) {
    SIMLOG_DEBUG(kFlowLogSource, "range probe answered after %u ms, its request took %u ms", waited,
                 unsigned(request_ms));
  } else {
    SIMLOG_DEBUG(kFlowLogSource, "range probe ended without a ranged answer after %u ms", waited);
  }
  CGlobal& g = Global();
  if (succeeded) {
    uint32_t reported = result ? result->data1 : 0;
    if (reported == SizeValue(g.packageSize) && !g.packageSize.empty()) {
      SIMLOG_DEBUG(kFlowLogSource, "Server supports multi-threaded download");
    } else if (g.hasFileUrl) {
      g.packageSize = std::to_string(reported);
    } else {
      Fail(kFailSizeMismatch);
      return;
    }
    mode_ = kModeSegmented;
  } else {
    // Four ranged segments can only fail against a server without ranges:
    // such a server gets the single-stream download.
    SIMLOG_ALWAYS(kFlowLogSource, "Server does not answer ranged requests");
    mode_ = kModeSingleStream;
  }
  delegate_->OnDownloadEvent("probed");
  if (state_ == kWaitingForMode) WaitForMode();
}

void CPackageDownload::Start() {
  if (state_ != kIdle) return;
  state_ = kWaitingForMode;
  WaitForMode();
}

void CPackageDownload::WaitForMode() {
  if (state_ != kWaitingForMode) return;
  if (mode_ == kModeUnknown) {
    // The probe's answer starts the transfer at once; this poll is the
    // safety net should that answer be lost.
    base::PostToThread(base::THREAD_UI,
                       base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), &CPackageDownload::WaitForMode),
                       kModeWaitUs);
    return;
  }
  if (mode_ == kModeSingleStream) {
    StartSingleStream();
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Start Multi thread Download");
  state_ = kPreallocating;
  const std::wstring path = Global().packagePath;
  const uint32_t size = SizeValue(Global().packageSize);
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE, [path, size] { return Preallocate(path, size); }, weakOwner_.GetWeakPtr(this),
      &CPackageDownload::OnPreallocated);
}

void CPackageDownload::OnPreallocated(bool ok) {
  if (state_ != kPreallocating) return;
  if (!ok) {
    Fail(kFailPreallocation);
    return;
  }
  StartSegments();
}

void CPackageDownload::Stop() {
  state_ = kStopped;
  for (Segment& segment : segments_)
    if (segment.job && segment.job->fetcher) segment.job->fetcher->Cancel();
  if (stream_ && stream_->fetcher) stream_->fetcher->Cancel();
  if (probe_ && probe_->fetcher) probe_->fetcher->Cancel();
  if (fallbackCancel_) *fallbackCancel_ = true;
  // A package given up is deleted: nothing may hold it any more.
  held_.reset();
}

void CPackageDownload::Fail(FlowFailure failure) {
  state_ = kDone;
  delegate_->OnDownloadFailed(failure);
}

// ---- segments -----------------------------------------------------------------------

void CPackageDownload::StartSegments() {
  state_ = kSegments;
  const uint32_t total = SizeValue(Global().packageSize);
  const uint32_t q = total / 4;
  const uint32_t starts[kSegmentCount] = {0, q, 2 * q, 3 * q};
  const uint32_t ends[kSegmentCount] = {q, 2 * q, 3 * q, total};
  for (int i = 0; i < kSegmentCount; ++i) {
    Segment& segment = segments_[i];
    segment.end = ends[i];
    segment.resume = starts[i];
    segment.counted = 0;
    segment.failures = 0;
    segment.done = false;
  }
  for (int i = 0; i < kSegmentCount; ++i) StartSegment(i);
  delegate_->OnDownloadEvent("segments");
}

void CPackageDownload::StartSegment(int index) {
  Segment& segment = segments_[index];
  CBreakPointFetch* job = segment.job.get();
  if (job->fetcher) job->fetcher->Cancel();
  job->fetcher = net::CreateFetcher(
      net::FetchRequest(Global().packageUrl, Global().packagePath, segment.resume, segment.end), job);
  job->fetcher->progress_base = segment.resume;
  job->fetcher->expected_total = SizeValue(Global().packageSize);
  segment.inFlight = true;
  segment.startTick = timeGetTime();
  job->fetcher->Start();
}

int CPackageDownload::RetryDelayMs() {
  std::uniform_int_distribution<int> delay(500, 1999);
  const int ms = delay(random_);
  FlowTestHooks* hooks = GetFlowTestHooks();
  return hooks ? hooks->RetryDelayMs(ms) : ms;
}

uint32_t CPackageDownload::SegmentBytes() const {
  uint32_t bytes = 0;
  for (const Segment& segment : segments_) {
    bytes += segment.counted;
    const net::URLFetcher* fetcher = segment.job->fetcher.get();
    // The running request's bytes, as far as it has reported them.
    if (segment.inFlight && fetcher && fetcher->last_position > fetcher->range_start)
      bytes += fetcher->last_position - fetcher->range_start;
  }
  return bytes;
}

float CPackageDownload::SegmentShare() const {
  const uint32_t total = SizeValue(Global().packageSize);
  return total ? float(double(SegmentBytes()) / double(total)) : 0.0f;
}

void CPackageDownload::Report(float fraction, bool exact) {
  if (fraction > shown_) shown_ = fraction;
  shownExact_ = exact;
  if (repaintPosted_) return;
  const DWORD since = timeGetTime() - repaintTick_;
  if (repainted_ >= 0.0f && since < kRepaintIntervalMs) {
    repaintPosted_ = true;
    base::PostToThread(base::THREAD_UI,
                       base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), &CPackageDownload::OnRepaintDue),
                       MsToUs(int(kRepaintIntervalMs - since)));
    return;
  }
  ShowReported();
}

void CPackageDownload::OnRepaintDue() {
  repaintPosted_ = false;
  ShowReported();
}

void CPackageDownload::ShowReported() {
  if (state_ == kDone || state_ == kStopped) return;
  if (shown_ == repainted_ && shownExact_ == repaintedExact_) return;
  repainted_ = shown_;
  repaintedExact_ = shownExact_;
  repaintTick_ = timeGetTime();
  delegate_->OnDownloadProgress(shown_, shownExact_);
  delegate_->OnDownloadEvent("progress");
}

void CPackageDownload::OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) {
  int index = -1;
  for (int i = 0; i < kSegmentCount; ++i)
    if (segments_[i].job.get() == job) index = i;
  if (index < 0) return;
  Segment& segment = segments_[index];
  segment.inFlight = false;
  if (state_ != kSegments) return;
  LearnPace(index);
  // The request's bytes are the segment's from here on: they stay counted,
  // and the next request starts after them.
  if (result && result->data1 > segment.resume && result->data1 <= segment.end) {
    segment.counted += result->data1 - segment.resume;
    segment.resume = result->data1;
  }
  if (!succeeded) {
    SIMLOG_ALWAYS(kFlowLogSource, "HTTP download failed");
    ++segment.failures;
    if (segment.failures <= kSegmentRetryLimit) {
      base::PostToThread(base::THREAD_UI,
                         base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), &CPackageDownload::RetrySegment, index),
                         MsToUs(RetryDelayMs()));
      return;
    }
    SIMLOG_ALWAYS(kFlowLogSource, "download failed,try another!");
    StartFallback();
    return;
  }
  if (segment.resume != segment.end) {
    // A success short of the end cannot be: fetch the rest as a retry would.
    StartSegment(index);
    return;
  }
  SIMLOG_DEBUG(kFlowLogSource, "segment %d ended at %u", index + 1, unsigned(segment.end));
  // A finished segment always reports: the thinning of the progress reports
  // must not hide the share it brought in.
  Report(SegmentShare(), true);
  if (TakeOver(index)) return;
  segment.done = true;
  for (const Segment& other : segments_) {
    if (!other.done) {
      SIMLOG_ALWAYS(kFlowLogSource, "There is no download end of the film");
      delegate_->OnDownloadEvent("segment-done");
      return;
    }
  }
  SIMLOG_ALWAYS(kFlowLogSource, "File download successfully");
  OnTransferComplete();
}

void CPackageDownload::LearnPace(int index) {
  Segment& segment = segments_[index];
  const net::URLFetcher* fetcher = segment.job->fetcher.get();
  if (!fetcher) return;
  const net::URLFetcher::RangePace pace = fetcher->Pace();
  if (!pace.answered) return;
  segment.setupSeconds = double(pace.answered_tick - segment.startTick) / 1000.0;
  const double rate = RequestRate(*fetcher, pace);
  if (rate > 0.0) segment.rate = rate;
}

SegmentOutlook CPackageDownload::Outlook(int index, DWORD now) const {
  const Segment& segment = segments_[index];
  SegmentOutlook outlook;
  outlook.end = segment.end;
  if (segment.done) return outlook;
  outlook.open = true;
  outlook.rate = segment.rate;
  const net::URLFetcher* fetcher = segment.job->fetcher.get();
  if (!segment.inFlight || !fetcher) {
    outlook.waiting = true;
    outlook.committed = segment.resume;
    return outlook;
  }
  const net::URLFetcher::RangePace pace = fetcher->Pace();
  outlook.committed = pace.reading_to;
  if (!pace.answered) {
    // Not answered yet: as long to go as its last request took to answer.
    const double elapsed = double(now - segment.startTick) / 1000.0;
    outlook.toCommitted = segment.setupSeconds > elapsed ? segment.setupSeconds - elapsed : 0.0;
    return outlook;
  }
  const double rate = RequestRate(*fetcher, pace);
  if (rate > 0.0) outlook.rate = rate;
  if (outlook.rate > 0.0) {
    // The read under way fills at the request's rate since it last moved.
    double at = double(pace.reached) + outlook.rate * double(now - pace.reached_tick) / 1000.0;
    if (at > double(pace.reading_to)) at = double(pace.reading_to);
    outlook.toCommitted = (double(pace.reading_to) - at) / outlook.rate;
  }
  return outlook;
}

bool CPackageDownload::TakeOver(int index) {
  Segment& segment = segments_[index];
  // A running request may read past the cut while it is planned: plan again
  // from where it has got to.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD now = timeGetTime();
    SegmentOutlook outlooks[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i)
      if (i != index) outlooks[i] = Outlook(i, now);
    const TakeOverPlan plan = PlanTakeOver(outlooks, kSegmentCount, segment.rate, segment.setupSeconds);
    if (plan.victim < 0) return false;
    Segment& victim = segments_[plan.victim];
    net::URLFetcher* fetcher = victim.job->fetcher.get();
    if (victim.inFlight && fetcher && !fetcher->ShortenRange(plan.cut)) continue;
    const SegmentOutlook& seen = outlooks[plan.victim];
    SIMLOG_DEBUG(kFlowLogSource, "segment %d reading to %u at %u bytes/s, segment %d at %u bytes/s, %u ms to an answer",
                 plan.victim + 1, unsigned(seen.committed), unsigned(seen.rate), index + 1, unsigned(segment.rate),
                 unsigned(segment.setupSeconds * 1000.0));
    SIMLOG_ALWAYS(kFlowLogSource, "segment %d takes over bytes %u-%u from segment %d", index + 1, unsigned(plan.cut),
                  unsigned(victim.end), plan.victim + 1);
    segment.resume = plan.cut;
    segment.end = victim.end;
    victim.end = plan.cut;
    delegate_->OnDownloadEvent("take-over");
    StartSegment(index);
    return true;
  }
  return false;
}

void CPackageDownload::RetrySegment(int index) {
  if (state_ != kSegments || index < 0 || index >= kSegmentCount) return;
  StartSegment(index);
}

void CPackageDownload::OnSegmentProgress() {
  if (state_ != kSegments) return;
  if (++progressReports_ % 4 != 0) return;
  Report(SegmentShare(), true);
}

// ---- single stream and whole-file fallback -------------------------------------------------

void CPackageDownload::StartSingleStream() {
  SIMLOG_ALWAYS(kFlowLogSource, "Single thread download start");
  state_ = kSingleStream;
  streamFailures_ = 0;
  RetrySingleStream();
}

void CPackageDownload::RetrySingleStream() {
  if (state_ != kSingleStream) return;
  if (stream_->fetcher) stream_->fetcher->Cancel();
  stream_->fetcher = net::CreateFetcher(net::FetchRequest(Global().packageUrl, Global().packagePath), stream_.get());
  stream_->fetcher->expected_total = SizeValue(Global().packageSize);
  streamInFlight_ = true;
  stream_->fetcher->Start();
}

void CPackageDownload::OnFileFetched(bool succeeded) {
  streamInFlight_ = false;
  if (state_ != kSingleStream) return;
  if (succeeded) {
    SIMLOG_ALWAYS(kFlowLogSource, "File download successfully");
    OnTransferComplete();
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "HTTP download failed");
  if (++streamFailures_ <= kSegmentRetryLimit) {
    base::PostToThread(base::THREAD_UI,
                       base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), &CPackageDownload::RetrySingleStream),
                       MsToUs(RetryDelayMs()));
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "download failed,try another!");
  StartFallback();
}

void CPackageDownload::OnFileProgress(float progress) {
  if (state_ != kSingleStream) return;
  Report(progress, false);
}

void CPackageDownload::StartFallback() {
  if (state_ == kFallback || !Active()) return;
  state_ = kFallback;
  std::vector<base::scoped_refptr<net::URLFetcher>> cancelled;
  for (Segment& segment : segments_) {
    if (!segment.job->fetcher) continue;
    segment.job->fetcher->Cancel();
    if (segment.inFlight) cancelled.push_back(segment.job->fetcher);
  }
  if (stream_->fetcher) {
    stream_->fetcher->Cancel();
    if (streamInFlight_) cancelled.push_back(stream_->fetcher);
  }
  delegate_->OnDownloadEvent("fallback");
  delegate_->OnDownloadStartedOver();
  WeakDownload weak = weakOwner_.GetWeakPtr(this);
  std::string url = Global().packageUrl;
  std::wstring path = Global().packagePath;
  uint32_t size = SizeValue(Global().packageSize);
  fallbackCancel_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = fallbackCancel_;
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE,
      [weak, cancelled, url, path, size, cancel] { return RunFallback(weak, cancelled, url, path, size, cancel); },
      weak, &CPackageDownload::OnFallbackFinished);
}

void CPackageDownload::OnCurlFraction(float fraction) {
  if (state_ != kFallback) return;
  // The whole file comes again from its start: the bar waits until the
  // transfer has passed what the segments had shown.
  Report(fraction, false);
}

void CPackageDownload::OnFallbackFinished(bool ok) {
  if (state_ != kFallback) return;
  if (!ok) {
    Fail(kFailFallback);
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Other type file download successfully");
  OnTransferComplete();
}

// ---- the package check -------------------------------------------------------------------

void CPackageDownload::OnTransferComplete() {
  // Measured here, not read from the log's time stamps: those are taken when
  // the log thread writes a line, which may be well after the line was made.
  SIMLOG_DEBUG(kFlowLogSource, "package complete %u ms after the range probe was sent",
               unsigned(timeGetTime() - probeTick_));
  // The whole package shows at once.
  shown_ = 1.0f;
  shownExact_ = true;
  ShowReported();
  // The package holds programs that run with administrator rights: from
  // here to the end of its extraction the file is held so that nobody can
  // change it, and nothing of it is used unless the held bytes are the
  // package the service (or "-md5:") named.
  state_ = kChecking;
  const std::string expected = Global().packageMd5;
  const uint32_t size = SizeValue(Global().packageSize);
  std::wstring path = Global().packagePath;
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE,
      [path, expected, size] {
        CheckResult check;
        check.held = HoldAndCheck(path, expected, size, &check.result);
        return check;
      },
      weakOwner_.GetWeakPtr(this), &CPackageDownload::OnPackageChecked);
}

void CPackageDownload::OnPackageChecked(CheckResult check) {
  if (state_ != kChecking) return;
  if (check.result != kPackageMd5Match) {
    Fail(kFailPackageMd5);
    return;
  }
  state_ = kDone;
  held_ = std::move(check.held);
  delegate_->OnPackageReady();
}
