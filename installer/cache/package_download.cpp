#include "installer/cache/package_download.h"

#include <windows.h>

#include "base/time.h"
#include "installer/cache/download_journal.h"
#include "installer/flow_log.h"
#include "installer/cache/package_check.h"
#include "log/log.h"
#include "net/url_fetcher.h"

namespace {

// A request's pace is judged once it has brought at least this much.
const uint64_t kPaceMinBytes = 64 * 1024;

}  // namespace

CPackageDownload::CPackageDownload(PackageDownloadDelegate* delegate, net::Transport* transport,
                                   base::Clock* clock, PackageStore* store)
    : delegate_(delegate),
      transport_(transport),
      clock_(clock),
      store_(store),
      random_(static_cast<unsigned>(GetTickCount() ^ (GetCurrentProcessId() << 16))) {}

CPackageDownload::~CPackageDownload() {
  weakOwner_.Invalidate();
  CancelRequests();
}

void CPackageDownload::After(int delay_ms, void (CPackageDownload::*step)()) {
  clock_->PostDelayed(
      [weak = weakOwner_.GetWeakPtr(this), step]() mutable {
        if (CPackageDownload* self = weak.get()) (self->*step)();
      },
      delay_ms);
}

// ---- range probe and start ------------------------------------------------------

void CPackageDownload::StartProbe(const PackageDescription& package) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!Active()) return;
  package_ = package;
  probeRetries_ = 0;
  redirects_ = 0;
  SendProbe();
}

void CPackageDownload::SendProbe() {
  if (!Active() || mode_ != kModeUnknown) return;
  net::TransferRequest request;
  request.kind = net::TransferKind::kProbe;
  request.url = package_.url;
  request.followRedirects = !package_.redirectRule;
  SIMLOG_DEBUG(kFlowLogSource, "range probe sent");
  probeTick_ = clock_->NowMs();
  probe_.reset();
  probe_ = transport_->Start(request, {nullptr, [weak = weakOwner_.GetWeakPtr(this)](const net::TransferEnd& end) mutable {
                                         if (CPackageDownload* self = weak.get()) self->OnRangeProbed(end);
                                       }});
}

void CPackageDownload::OnRangeProbed(const net::TransferEnd& end) {
  if (!Active()) return;
  // The whole wait for the probe, and the part of it its request took from
  // its start to the answer (the rest is the way through the threads).
  const unsigned waited = unsigned(clock_->NowMs() - probeTick_);
  uint32_t request_ms = 0;
  if (probe_ && probe_->AnswerDelay(&request_ms)) {
    SIMLOG_DEBUG(kFlowLogSource, "range probe answered after %u ms, its request took %u ms", waited,
                 unsigned(request_ms));
  } else {
    SIMLOG_DEBUG(kFlowLogSource, "range probe ended without a ranged answer after %u ms", waited);
  }
  if (end.error == net::FETCH_ERROR_REDIRECT) {
    // A "-url:" package goes only where the vendor's hosts lead, and only
    // so far.
    const std::string next = ++redirects_ > PackageDescription::kMaxRedirects || !package_.redirectRule
                                 ? std::string()
                                 : package_.redirectRule(package_.url, end.location);
    if (next.empty()) {
      SIMLOG_ALWAYS(kFlowLogSource, "package redirect refused: %s", end.location.substr(0, 512).c_str());
      Fail(kFailCommandLineUrl);
      return;
    }
    SIMLOG_ALWAYS(kFlowLogSource, "package redirect followed: %s", next.c_str());
    package_.url = next;
    SendProbe();
    return;
  }
  if (end.succeeded) {
    if (end.length == package_.size && package_.size != 0) {
      SIMLOG_DEBUG(kFlowLogSource, "Server supports multi-threaded download");
    } else if (package_.serverSizeWins) {
      package_.size = end.length;
    } else {
      Fail(kFailSizeMismatch);
      return;
    }
    mode_ = kModeSegmented;
    NetworkReached();
  } else if (end.error == net::FETCH_ERROR_NO_NETWORK && WaitForNetwork(probeTick_)) {
    After(int(network_.RetryDelayMs(clock_->NowMs())), &CPackageDownload::SendProbe);
    return;
  } else if (end.error != net::FETCH_ERROR_NO_RANGE && probeRetries_ < kProbeRetryLimit) {
    // No answer is no verdict on ranges: ask again.
    ++probeRetries_;
    SIMLOG_ALWAYS(kFlowLogSource, "range probe unanswered, asking again (%d)", probeRetries_);
    After(kProbeRetryDelayMs, &CPackageDownload::SendProbe);
    return;
  } else {
    // Four ranged segments can only fail against a server without ranges:
    // such a server gets the single-stream download.
    SIMLOG_ALWAYS(kFlowLogSource, "Server does not answer ranged requests");
    mode_ = kModeSingleStream;
  }
  delegate_->OnDownloadEvent("probed");
  if (state_ == kWaitingForMode) WaitForMode();
}

void CPackageDownload::Start(const std::wstring& path) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (state_ != kIdle) return;
  path_ = path;
  state_ = kWaitingForMode;
  // The service named the size: the file is made ready (what an earlier run
  // left in it found, or it is made anew) while the probe is still out, on
  // the file thread ahead of the install folders' hold.
  if (mode_ != kModeSingleStream && package_.size) PrepareFile();
  WaitForMode();
}

void CPackageDownload::WaitForMode() {
  if (state_ != kWaitingForMode) return;
  if (mode_ == kModeUnknown) {
    // The probe's answer starts the transfer at once; this look is the
    // safety net should that answer be lost.
    After(kModeWaitMs, &CPackageDownload::WaitForMode);
    return;
  }
  if (mode_ == kModeSingleStream) {
    // The stream writes the file anew, once the work begun on it is over.
    if (fileWork_ && !fileReady_) {
      state_ = kPreallocating;
      return;
    }
    StartSingleStream();
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Start Multi thread Download");
  state_ = kPreallocating;
  // The file made ready for the service's size serves when the server names
  // the same; otherwise it is made ready again for the server's.
  if (!fileWork_ || fileSize_ != package_.size) {
    PrepareFile();
    return;
  }
  if (fileReady_) OnFileReady();
}

void CPackageDownload::PrepareFile() {
  if (!IsResumablePackage(package_)) {
    Preallocate();
    return;
  }
  BeginFileWork();
  // What an earlier run of this package left in its file is not fetched again.
  store_->ReadyFile(path_, package_,
                    [weak = weakOwner_.GetWeakPtr(this), work = fileWork_](PackageFileReady ready) mutable {
                      if (CPackageDownload* self = weak.get()) self->OnFileMadeReady(work, ready);
                    });
}

void CPackageDownload::BeginFileWork() {
  ++fileWork_;
  fileSize_ = package_.size;
  fileReady_ = false;
  preallocError_ = 0;
  present_.Clear();
}

void CPackageDownload::OnFileMadeReady(uint32_t work, const PackageFileReady& ready) {
  if (work != fileWork_ || !Active()) return;
  present_ = ready.present;
  preallocError_ = ready.error;
  fileReady_ = true;
  if (state_ == kPreallocating) OnFileReady();
}

void CPackageDownload::Preallocate() {
  BeginFileWork();
  store_->Preallocate(path_, package_.size, [weak = weakOwner_.GetWeakPtr(this), work = fileWork_](int error) mutable {
    if (CPackageDownload* self = weak.get()) self->OnPreallocated(work, error);
  });
}

void CPackageDownload::OnPreallocated(uint32_t work, int error) {
  if (work != fileWork_) return;  // an earlier work's
  preallocError_ = error;
  fileReady_ = true;
  if (state_ == kPreallocating) OnFileReady();
}

void CPackageDownload::OnFileReady() {
  if (mode_ == kModeSingleStream) {
    StartSingleStream();
    return;
  }
  const int error = preallocError_;
  if (error) {
    // A full disk is the user's to fix, not the server's.
    Fail(error == net::FETCH_ERROR_DISK_FULL ? kFailDiskFull : kFailPreallocation);
    return;
  }
  if (present_.Bytes() != 0) {
    SIMLOG_ALWAYS(kFlowLogSource, "Resume the package: %llu of %llu bytes are in",
                  (unsigned long long)present_.Bytes(), (unsigned long long)package_.size);
    resumed_ = true;
    delegate_->OnDownloadResumed(present_.Bytes());
  }
  StartSegments();
}

void CPackageDownload::CancelRequests() {
  for (Segment& segment : segments_) segment.request.reset();
  stream_.reset();
  probe_.reset();
  fallback_.reset();
}

void CPackageDownload::Stop() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  // What is in stays for the next run.
  if (state_ == kSegments) SaveJournal();
  state_ = kStopped;
  CancelRequests();
  // A package given up is deleted: nothing may hold it any more.
  held_.reset();
}

void CPackageDownload::Fail(FlowFailure failure) {
  if (state_ == kSegments && failure != kFailPackageMd5) SaveJournal();
  state_ = kDone;
  CancelRequests();
  delegate_->OnDownloadFailed(failure);
}

// ---- the journal, the network and starting over -------------------------------------------

void CPackageDownload::SaveJournal() {
  if (pieces_.in() == journaled_ || !IsResumablePackage(package_)) return;
  journaled_ = pieces_.in();
  store_->SaveJournal(path_, package_, journaled_);
}

void CPackageDownload::OnJournalDue() {
  journalTimer_ = false;
  if (state_ != kSegments) return;
  SaveJournal();
  journalTimer_ = true;
  After(kJournalIntervalMs, &CPackageDownload::OnJournalDue);
}

bool CPackageDownload::WaitForNetwork(uint32_t started) {
  const uint32_t now = clock_->NowMs();
  if (!network_.Missed(started, now)) return false;
  SIMLOG_ALWAYS(kFlowLogSource, "no network for %u s, trying again in %u ms", unsigned((now - network_.since()) / 1000),
                unsigned(network_.RetryDelayMs(now)));
  ShowNetworkWait();
  return true;
}

void CPackageDownload::NetworkReached() {
  const bool was_waiting = network_.waiting();
  network_.Reached(clock_->NowMs());
  if (!was_waiting) return;
  SIMLOG_ALWAYS(kFlowLogSource, "the network is back");
  ShowNetworkWait();
  // The connections that wait for it try at once.
  for (int i = 0; i < kSegmentCount && state_ == kSegments; ++i) {
    Segment& segment = segments_[i];
    if (!segment.offline || segment.request || segment.done) continue;
    RetryAfter(i, 0);
  }
}

void CPackageDownload::ShowNetworkWait() {
  if (network_.waiting() == networkWaitShown_) return;
  networkWaitShown_ = network_.waiting();
  delegate_->OnNetworkWait(networkWaitShown_);
  delegate_->OnDownloadEvent(networkWaitShown_ ? "network-wait" : "network-back");
}

bool CPackageDownload::RestartAfterMismatch() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (!Active()) return false;
  if (StartOver()) return true;
  // The failure stands: nothing of this file may be resumed.
  state_ = kDone;
  CancelRequests();
  store_->DropJournal(path_);
  return false;
}

bool CPackageDownload::StartOver() {
  if (!resumed_ || restarted_) return false;
  // The bytes of the earlier run were not this package's after all: from
  // nothing, once; a second mismatch is a failure.
  SIMLOG_ALWAYS(kFlowLogSource, "package md5 mismatch after a resume: starting over from nothing");
  restarted_ = true;
  resumed_ = false;
  CancelRequests();
  held_.reset();
  store_->DropJournal(path_);
  journaled_.Clear();
  pieces_.Reset(0);
  shown_ = 0.0f;
  transferred_ = 0.0f;
  repainted_ = -1.0f;
  repaintedTransferred_ = -1.0f;
  state_ = kPreallocating;
  delegate_->OnDownloadEvent("restarted");
  delegate_->OnDownloadRestarted();
  if (state_ == kPreallocating) Preallocate();
  return true;
}

// ---- segments -----------------------------------------------------------------------

void CPackageDownload::StartSegments() {
  state_ = kSegments;
  pieces_.Reset(package_.size, pieceBytes_);
  for (Segment& segment : segments_) {
    segment.failures = 0;
    segment.done = true;
    segment.twin = -1;
    segment.second = false;
    segment.offline = false;
  }
  // An earlier run's bytes count as arrived (its user reads them from the
  // file); the journal holds them already.
  present_.ForEach([this](uint64_t start, uint64_t end) { NoteArrived(start, end); });
  present_.Clear();
  if (state_ != kSegments) return;
  journaled_ = pieces_.in();
  if (!journalTimer_) {
    journalTimer_ = true;
    After(kJournalIntervalMs, &CPackageDownload::OnJournalDue);
  }
  if (pieces_.Complete()) {
    Report(1.0f, 0.0f);
    SIMLOG_ALWAYS(kFlowLogSource, "File download successfully");
    OnTransferComplete();
    return;
  }
  for (int i = 0; i < kSegmentCount; ++i) {
    Segment& segment = segments_[i];
    if (!pieces_.Take(&segment.resume, &segment.end)) break;
    segment.done = false;
    StartSegment(i);
  }
  delegate_->OnDownloadEvent("segments");
}

void CPackageDownload::Prefer(uint64_t start, uint64_t end) {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (state_ != kSegments) return;
  SIMLOG_DEBUG(kFlowLogSource, "bytes %llu-%llu come next", (unsigned long long)start, (unsigned long long)end);
  pieces_.Prefer(start, end);
}

void CPackageDownload::NoteArrived(uint64_t start, uint64_t end) {
  if (start >= end || pieces_.in().Has(start, end)) return;
  pieces_.Arrived(start, end);
  delegate_->OnPackageBytes(start, end);
}

void CPackageDownload::StartSegment(int index) {
  Segment& segment = segments_[index];
  segment.request.reset();
  net::TransferRequest request;
  request.kind = net::TransferKind::kRange;
  request.url = package_.url;
  request.followRedirects = !package_.redirectRule;
  request.path = path_;
  request.start = segment.resume;
  request.end = segment.end;
  request.expectedTotal = package_.size;
  // A connection goes on with the next piece the moment its range is in,
  // without a turn through this thread; a second fetch of a stalled range
  // ends with it (the first of the two to finish wins).
  if (!segment.second) request.next = pieces_.Source();
  segment.requestStart = segment.resume;
  segment.reported = segment.resume;
  segment.startTick = clock_->NowMs();
  segment.reportedTick = segment.startTick;
  auto weak = weakOwner_.GetWeakPtr(this);
  net::TransferCallbacks callbacks;
  callbacks.progress = [weak, index](float, uint64_t position) mutable {
    if (CPackageDownload* self = weak.get()) self->OnSegmentProgress(index, position);
  };
  callbacks.moved = [weak, index](uint64_t start, uint64_t end) mutable {
    if (CPackageDownload* self = weak.get()) self->OnSegmentMoved(index, start, end);
  };
  callbacks.done = [weak, index](const net::TransferEnd& end) mutable {
    if (CPackageDownload* self = weak.get()) self->OnSegmentEnded(index, end);
  };
  segment.request = transport_->Start(request, std::move(callbacks));
}

void CPackageDownload::OnSegmentMoved(int index, uint64_t start, uint64_t end) {
  if (state_ != kSegments) return;
  Segment& segment = segments_[index];
  const uint32_t now = clock_->NowMs();
  // Its range is in, to its end (which a take-over may have moved down).
  const uint64_t bytes = segment.end > segment.requestStart ? segment.end - segment.requestStart : 0;
  if (bytes >= kPaceMinBytes && now != segment.startTick)
    segment.rate = double(bytes) * 1000.0 / double(now - segment.startTick);
  NoteArrived(segment.requestStart, segment.end);
  SIMLOG_DEBUG(kFlowLogSource, "segment %d ended at %llu and goes on with %llu-%llu", index + 1,
               (unsigned long long)segment.end, (unsigned long long)start, (unsigned long long)end);
  // (A range fetched twice never goes on: nothing was left to take when the
  // second fetch began.)
  segment.resume = segment.requestStart = segment.reported = start;
  segment.end = end;
  segment.startTick = segment.reportedTick = now;
  segment.done = false;
  Report(SegmentShare(), SegmentShare());
}

void CPackageDownload::EndTwin(int index) {
  // The first of two fetches of one range to finish wins; the other ends.
  Segment& segment = segments_[index];
  const int other = segment.twin;
  Segment& loser = segments_[other];
  SIMLOG_ALWAYS(kFlowLogSource, "segment %d finished bytes %llu-%llu first, segment %d stops", index + 1,
                (unsigned long long)loser.resume, (unsigned long long)segment.end, other + 1);
  loser.request.reset();
  loser.resume = loser.end = segment.end;
  loser.twin = -1;
  loser.second = false;
  segment.twin = -1;
  segment.second = false;
  delegate_->OnDownloadEvent("twice-won");
  FindWork(other);
}

int CPackageDownload::RetryDelayMs() {
  std::uniform_int_distribution<int> delay(kRetryDelayMinMs, kRetryDelayEndMs - 1);
  return delay(random_);
}

uint64_t CPackageDownload::SegmentBytes() const {
  // Bytes fetched twice count once.
  return pieces_.in().Bytes();
}

float CPackageDownload::SegmentShare() const {
  const uint64_t total = package_.size;
  return total ? float(double(SegmentBytes()) / double(total)) : 0.0f;
}

void CPackageDownload::Report(float share, float transferred) {
  if (share > shown_) shown_ = share;
  transferred_ = transferred;
  if (repaintPosted_) return;
  const uint32_t since = clock_->NowMs() - repaintTick_;
  if (repainted_ >= 0.0f && since < kRepaintIntervalMs) {
    repaintPosted_ = true;
    After(int(kRepaintIntervalMs - since), &CPackageDownload::OnRepaintDue);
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
  if (shown_ == repainted_ && transferred_ == repaintedTransferred_) return;
  repainted_ = shown_;
  repaintedTransferred_ = transferred_;
  repaintTick_ = clock_->NowMs();
  delegate_->OnDownloadProgress(shown_, transferred_);
  delegate_->OnDownloadEvent("progress");
}

void CPackageDownload::OnSegmentEnded(int index, const net::TransferEnd& end) {
  Segment& segment = segments_[index];
  if (state_ != kSegments) return;
  LearnPace(index);
  std::unique_ptr<net::Transfer> ended = std::move(segment.request);
  // The request's bytes are in the file: the next request starts after them.
  if (end.position > segment.resume && end.position <= segment.end) {
    NoteArrived(segment.requestStart, end.position);
    segment.resume = end.position;
  }
  if (!end.succeeded && end.error == net::FETCH_ERROR_DISK_FULL) {
    // Asking the server again would not make room.
    Fail(kFailDiskFull);
    return;
  }
  if (end.succeeded) NetworkReached();
  if (!end.succeeded && segment.second) {
    // A second fetch that failed is given up; the first goes on.
    SIMLOG_ALWAYS(kFlowLogSource, "HTTP download failed");
    segments_[segment.twin].twin = -1;
    segment.twin = -1;
    segment.second = false;
    segment.done = true;
    LookForStalls();
    return;
  }
  if (!end.succeeded && end.error == net::FETCH_ERROR_NO_NETWORK && WaitForNetwork(segment.startTick)) {
    // Not the server's failure: not counted; tried again as the wait says.
    segment.offline = true;
    RetryAfter(index, int(network_.RetryDelayMs(clock_->NowMs())));
    return;
  }
  if (!end.succeeded) {
    SIMLOG_ALWAYS(kFlowLogSource, "HTTP download failed");
    ++segment.failures;
    if (segment.failures <= kSegmentRetryLimit) {
      RetryAfter(index, RetryDelayMs());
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
  SIMLOG_DEBUG(kFlowLogSource, "segment %d ended at %llu", index + 1, (unsigned long long)segment.end);
  // A finished segment always reports: the thinning of the progress reports
  // must not hide the share it brought in.
  Report(SegmentShare(), SegmentShare());
  if (segment.twin >= 0) {
    EndTwin(index);
    if (state_ != kSegments) return;
  }
  FindWork(index);
}

void CPackageDownload::FindWork(int index) {
  Segment& segment = segments_[index];
  segment.done = false;
  if (pieces_.Take(&segment.resume, &segment.end)) {
    StartSegment(index);
    return;
  }
  if (TakeOver(index)) return;
  if (FetchTwice(index)) return;
  segment.done = true;
  for (const Segment& other : segments_) {
    if (!other.done) {
      SIMLOG_ALWAYS(kFlowLogSource, "There is no download end of the film");
      delegate_->OnDownloadEvent("segment-done");
      LookForStalls();
      return;
    }
  }
  if (!pieces_.Complete()) {
    // Every connection rests with bytes missing: the bookkeeping failed; the
    // whole file is the safe way on.
    SIMLOG_ALWAYS(kFlowLogSource, "pieces missing at the end, %llu of %llu bytes in",
                  (unsigned long long)pieces_.in().Bytes(), (unsigned long long)package_.size);
    StartFallback();
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "File download successfully");
  OnTransferComplete();
}

bool CPackageDownload::FetchTwice(int index) {
  Segment& segment = segments_[index];
  const uint32_t now = clock_->NowMs();
  int stalled = -1;
  for (int i = 0; i < kSegmentCount; ++i) {
    const Segment& other = segments_[i];
    if (i == index || other.done || !other.request || other.twin >= 0) continue;
    if (now - other.reportedTick < kDuplicateAfterMs) continue;
    if (stalled < 0 || other.reportedTick < segments_[stalled].reportedTick) stalled = i;
  }
  if (stalled < 0) return false;
  Segment& slow = segments_[stalled];
  // What the stalled request wrote stays; the rest is fetched again.
  segment.resume = slow.reported;
  segment.end = slow.end;
  if (segment.resume >= segment.end) return false;
  segment.twin = stalled;
  segment.second = true;
  segment.done = false;
  slow.twin = index;
  SIMLOG_ALWAYS(kFlowLogSource, "segment %d fetches bytes %llu-%llu of segment %d again", index + 1,
                (unsigned long long)segment.resume, (unsigned long long)segment.end, stalled + 1);
  delegate_->OnDownloadEvent("twice");
  StartSegment(index);
  return true;
}

void CPackageDownload::LookForStalls() {
  if (stallLookPosted_ || state_ != kSegments) return;
  stallLookPosted_ = true;
  After(int(kDuplicateAfterMs / 2), &CPackageDownload::OnStallLook);
}

void CPackageDownload::OnStallLook() {
  stallLookPosted_ = false;
  bool resting = false, open = false;
  for (int i = 0; i < kSegmentCount && state_ == kSegments; ++i)
    if (segments_[i].done && !FetchTwice(i)) resting = true;
  for (const Segment& segment : segments_) open = open || !segment.done;
  if (resting && open) LookForStalls();
}

double CPackageDownload::RequestRate(const Segment& segment, const net::TransferPace& pace) const {
  const uint64_t bytes = pace.reached > segment.requestStart ? pace.reached - segment.requestStart : 0;
  if (bytes < kPaceMinBytes) return 0.0;
  const uint32_t ms = pace.reachedTick - pace.answeredTick;
  return double(bytes) * 1000.0 / double(ms ? ms : 1);
}

void CPackageDownload::LearnPace(int index) {
  Segment& segment = segments_[index];
  if (!segment.request) return;
  const net::TransferPace pace = segment.request->Pace();
  if (!pace.answered) return;
  segment.setupSeconds = double(pace.answeredTick - segment.startTick) / 1000.0;
  const double rate = RequestRate(segment, pace);
  if (rate > 0.0) segment.rate = rate;
}

SegmentOutlook CPackageDownload::Outlook(int index, uint32_t now) const {
  const Segment& segment = segments_[index];
  SegmentOutlook outlook;
  outlook.end = segment.end;
  // A range fetched twice is not cut as well.
  if (segment.done || segment.twin >= 0) return outlook;
  outlook.open = true;
  outlook.rate = segment.rate;
  if (!segment.request) {
    outlook.waiting = true;
    outlook.committed = segment.resume;
    return outlook;
  }
  const net::TransferPace pace = segment.request->Pace();
  outlook.committed = pace.readingTo;
  if (!pace.answered) {
    // Not answered yet: as long to go as its last request took to answer.
    const double elapsed = double(now - segment.startTick) / 1000.0;
    outlook.toCommitted = segment.setupSeconds > elapsed ? segment.setupSeconds - elapsed : 0.0;
    return outlook;
  }
  const double rate = RequestRate(segment, pace);
  if (rate > 0.0) outlook.rate = rate;
  if (outlook.rate > 0.0) {
    // The read under way fills at the request's rate since it last moved.
    double at = double(pace.reached) + outlook.rate * double(now - pace.reachedTick) / 1000.0;
    if (at > double(pace.readingTo)) at = double(pace.readingTo);
    outlook.toCommitted = (double(pace.readingTo) - at) / outlook.rate;
  }
  return outlook;
}

bool CPackageDownload::TakeOver(int index) {
  Segment& segment = segments_[index];
  // A running request may read past the cut while it is planned: plan again
  // from where it has got to.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint32_t now = clock_->NowMs();
    SegmentOutlook outlooks[kSegmentCount];
    for (int i = 0; i < kSegmentCount; ++i)
      if (i != index) outlooks[i] = Outlook(i, now);
    const TakeOverPlan plan = PlanTakeOver(outlooks, kSegmentCount, segment.rate, segment.setupSeconds);
    if (plan.victim < 0) return false;
    Segment& victim = segments_[plan.victim];
    if (victim.request && !victim.request->ShortenRange(plan.cut)) continue;
    const SegmentOutlook& seen = outlooks[plan.victim];
    SIMLOG_DEBUG(kFlowLogSource, "segment %d reading to %llu at %u bytes/s, segment %d at %u bytes/s, %u ms to an answer",
                 plan.victim + 1, static_cast<unsigned long long>(seen.committed), unsigned(seen.rate), index + 1,
                 unsigned(segment.rate), unsigned(segment.setupSeconds * 1000.0));
    SIMLOG_ALWAYS(kFlowLogSource, "segment %d takes over bytes %llu-%llu from segment %d", index + 1,
                  static_cast<unsigned long long>(plan.cut), static_cast<unsigned long long>(victim.end),
                  plan.victim + 1);
    segment.resume = plan.cut;
    segment.end = victim.end;
    victim.end = plan.cut;
    delegate_->OnDownloadEvent("take-over");
    StartSegment(index);
    return true;
  }
  return false;
}

void CPackageDownload::RetryAfter(int index, int delay_ms) {
  const uint32_t token = ++segments_[index].retryToken;
  clock_->PostDelayed(
      [weak = weakOwner_.GetWeakPtr(this), index, token]() mutable {
        if (CPackageDownload* self = weak.get()) self->RetrySegment(index, token);
      },
      delay_ms);
}

void CPackageDownload::RetrySegment(int index, uint32_t token) {
  if (state_ != kSegments || index < 0 || index >= kSegmentCount) return;
  Segment& segment = segments_[index];
  // A retry planned before the network came back finds its segment running.
  if (token != segment.retryToken || segment.request || segment.done) return;
  segment.offline = false;
  StartSegment(index);
}

void CPackageDownload::OnSegmentProgress(int index, uint64_t position) {
  if (state_ != kSegments) return;
  Segment& segment = segments_[index];
  if (position > segment.reported && position <= segment.end) {
    segment.reported = position;
    segment.reportedTick = clock_->NowMs();
    NoteArrived(segment.requestStart, position);
    NetworkReached();
  }
  // Every report counts: the repaints are paced by Report. (Taking one
  // report in four left a lone last connection on a slow line showing one
  // move a second.)
  Report(SegmentShare(), SegmentShare());
}

// ---- single stream and whole-file fallback -------------------------------------------------

void CPackageDownload::StartSingleStream() {
  SIMLOG_ALWAYS(kFlowLogSource, "Single thread download start");
  state_ = kSingleStream;
  streamFailures_ = 0;
  // The stream writes the file anew from its start: an earlier journal no
  // longer tells what is in it.
  store_->DropJournal(path_);
  RetrySingleStream();
}

void CPackageDownload::RetrySingleStream() {
  if (state_ != kSingleStream) return;
  stream_.reset();
  streamStartTick_ = clock_->NowMs();
  stream_ = transport_->Start(WholePackageRequest(net::TransferKind::kFile),
                              CallbacksTo(&CPackageDownload::OnStreamProgress, &CPackageDownload::OnStreamEnded));
}

net::TransferRequest CPackageDownload::WholePackageRequest(net::TransferKind kind) const {
  net::TransferRequest request;
  request.kind = kind;
  request.url = package_.url;
  request.followRedirects = !package_.redirectRule;
  request.path = path_;
  request.expectedTotal = package_.size;
  return request;
}

net::TransferCallbacks CPackageDownload::CallbacksTo(void (CPackageDownload::*progress)(float),
                                                     void (CPackageDownload::*done)(const net::TransferEnd&)) {
  auto weak = weakOwner_.GetWeakPtr(this);
  net::TransferCallbacks callbacks;
  callbacks.progress = [weak, progress](float fraction, uint64_t) mutable {
    if (CPackageDownload* self = weak.get()) (self->*progress)(fraction);
  };
  callbacks.done = [weak, done](const net::TransferEnd& end) mutable {
    if (CPackageDownload* self = weak.get()) (self->*done)(end);
  };
  return callbacks;
}

void CPackageDownload::OnStreamProgress(float fraction) {
  if (state_ != kSingleStream) return;
  NetworkReached();
  Report(fraction, fraction);
}

void CPackageDownload::OnStreamEnded(const net::TransferEnd& end) {
  if (state_ != kSingleStream) return;
  stream_.reset();
  if (end.succeeded) {
    SIMLOG_ALWAYS(kFlowLogSource, "File download successfully");
    OnTransferComplete();
    return;
  }
  if (end.error == net::FETCH_ERROR_DISK_FULL) {
    Fail(kFailDiskFull);
    return;
  }
  if (end.error == net::FETCH_ERROR_NO_NETWORK && WaitForNetwork(streamStartTick_)) {
    After(int(network_.RetryDelayMs(clock_->NowMs())), &CPackageDownload::RetrySingleStream);
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "HTTP download failed");
  if (++streamFailures_ <= kSegmentRetryLimit) {
    After(RetryDelayMs(), &CPackageDownload::RetrySingleStream);
    return;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "download failed,try another!");
  StartFallback();
}

void CPackageDownload::StartFallback() {
  if (state_ == kFallback || !Active()) return;
  // The bytes from the start without a gap are kept where the server
  // honours a range; the rest is written over with the same bytes, so the
  // journal stays true. A fallback from the first byte makes the file anew.
  fallbackResume_ = state_ == kSegments ? pieces_.in().Prefix() : 0;
  if (state_ == kSegments) SaveJournal();
  if (fallbackResume_ == 0) store_->DropJournal(path_);
  state_ = kFallback;
  // The cancelled requests let go of the file before the fallback writes it.
  for (Segment& segment : segments_) segment.request.reset();
  stream_.reset();
  fallbackBase_ = shown_;
  transferred_ = 0.0f;
  delegate_->OnDownloadEvent("fallback");
  delegate_->OnDownloadStartedOver();
  if (fallbackResume_)
    SIMLOG_ALWAYS(kFlowLogSource, "whole file from byte %llu on", (unsigned long long)fallbackResume_);
  SendFallback();
}

void CPackageDownload::SendFallback() {
  if (state_ != kFallback) return;
  fallback_.reset();
  fallbackStartTick_ = clock_->NowMs();
  net::TransferRequest request = WholePackageRequest(net::TransferKind::kWholeFile);
  request.start = fallbackResume_;
  fallback_ = transport_->Start(request,
                                CallbacksTo(&CPackageDownload::OnFallbackProgress, &CPackageDownload::OnFallbackEnded));
}

void CPackageDownload::OnFallbackProgress(float fraction) {
  if (state_ != kFallback) return;
  NetworkReached();
  if (fallbackResume_) {
    // A resumed transfer tells its share of the whole file.
    Report(fraction, fraction);
    return;
  }
  // The whole file comes again from its start: the bar goes on from where it
  // stood, over the rest of its way, as the fallback's own share grows; the
  // figures follow the fallback's own transfer.
  Report(fallbackBase_ + (1.0f - fallbackBase_) * fraction, fraction);
}

void CPackageDownload::OnFallbackEnded(const net::TransferEnd& end) {
  if (state_ != kFallback) return;
  fallback_.reset();
  if (!end.succeeded && end.error == net::FETCH_ERROR_NO_NETWORK && WaitForNetwork(fallbackStartTick_)) {
    // What it wrote into the package file stays; it goes on from there.
    if (fallbackResume_ && end.path == path_ && end.position > fallbackResume_) fallbackResume_ = end.position;
    After(int(network_.RetryDelayMs(clock_->NowMs())), &CPackageDownload::SendFallback);
    return;
  }
  if (!end.succeeded) {
    Fail(kFailFallback);
    return;
  }
  // The file the fallback wrote: a fresh one when a cancelled request still
  // held the first.
  if (!end.path.empty() && end.path != path_) {
    SIMLOG_ALWAYS(kFlowLogSource, "the whole file went into a fresh file");
    path_ = end.path;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Other type file download successfully");
  OnTransferComplete();
}

// ---- the package check -------------------------------------------------------------------

void CPackageDownload::OnTransferComplete() {
  // Measured here, not read from the log's time stamps: those are taken when
  // the log thread writes a line, which may be well after the line was made.
  SIMLOG_DEBUG(kFlowLogSource, "package complete %u ms after the range probe was sent",
               unsigned(clock_->NowMs() - probeTick_));
  // On the system's clock too, for a benchmark that compares it with its
  // server's (a log line's time stamp is taken when the log thread gets to
  // it, which may be long after).
  SIMLOG_DEBUG(kFlowLogSource, "package complete at %llu ms of the system clock",
               (unsigned long long)base::SystemTimeMs());
  // The whole package shows at once.
  shown_ = 1.0f;
  transferred_ = 1.0f;
  ShowReported();
  // A run killed while the package is unpacked or installed finds it whole.
  if (state_ == kSegments) SaveJournal();
  if (leaveCheck_ && state_ == kSegments) {
    state_ = kArrived;
    delegate_->OnPackageArrived();
    return;
  }
  CheckHeld();
}

void CPackageDownload::CheckPackage() {
  DCHECK_CALLED_ON_VALID_THREAD(thread_);
  if (state_ == kArrived) CheckHeld();
}

void CPackageDownload::CheckHeld() {
  // The package holds programs that run with administrator rights: from
  // here to the end of its extraction the file is held so that nobody can
  // change it, and nothing of it is used unless the held bytes are the
  // package the service (or "-md5:") named.
  state_ = kChecking;
  store_->HoldAndCheck(path_, package_.md5, package_.size,
                       [weak = weakOwner_.GetWeakPtr(this)](PackageCheckOutcome check) mutable {
                         if (CPackageDownload* self = weak.get()) self->OnPackageChecked(std::move(check));
                       });
}

void CPackageDownload::OnPackageChecked(PackageCheckOutcome check) {
  if (state_ != kChecking) return;
  if (check.result != kPackageMd5Match) {
    if (!StartOver()) Fail(kFailPackageMd5);
    return;
  }
  state_ = kDone;
  held_ = std::move(check.held);
  delegate_->OnPackageReady();
}
