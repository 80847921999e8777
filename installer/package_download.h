// The package download: the package folder of the run, the range probe that
// picks the mode, the pre-allocated file, four segments with their retries
// (or one stream from a server without ranges), the whole-file fallback over
// libcurl, and the MD5 check that hands the package on. It owns its fetch
// jobs and its state; the window, which the jobs report to, forwards their
// calls here. UI thread only, unless a call says otherwise.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>

#include "base/weak_ptr.h"
#include "installer/flow_failure.h"
#include "installer/package_hold.h"
#include "installer/take_over_plan.h"
#include "net/curl_file_download.h"
#include "net/fetch_jobs.h"

// Download modes: unknown until the range probe has answered.
enum DownloadMode { kModeUnknown = 0, kModeSingleStream = 1, kModeSegmented = 2 };

const int kSegmentCount = 4;
// A segment (or the single stream) is retried this many times; the next
// failure switches to the whole-file transfer.
const uint32_t kSegmentRetryLimit = 20;

class PackageDownloadDelegate {
 public:
  // The share of the package that has arrived (0..1). `exact` when it counts
  // the segments' bytes on disk (the size text may show it then).
  virtual void OnDownloadProgress(float fraction, bool exact) = 0;
  // The download failed for good: the flow ends with the failure.
  virtual void OnDownloadFailed(FlowFailure failure) = 0;
  // The package is complete and is the one the service named.
  virtual void OnPackageReady() = 0;
  // The transfer starts over from the first byte (the whole-file fallback).
  virtual void OnDownloadStartedOver() = 0;
  // A point of the download the tests observe ("probed", "segments", ...).
  virtual void OnDownloadEvent(const char* event) = 0;

 protected:
  virtual ~PackageDownloadDelegate() = default;
};

// One connection's share of the package: a range, which moves when the
// record takes over the rest of a slower record's range.
struct Segment {
  uint32_t end = 0;       // one past its last byte; moves down when another record takes over
  uint32_t resume = 0;    // where its next request starts
  uint32_t counted = 0;   // bytes its ended requests wrote (its share of the progress)
  uint32_t failures = 0;  // failed requests so far
  bool inFlight = false;  // a request is out
  bool done = false;      // every byte of its range is in, and nothing was left to take over
  DWORD startTick = 0;    // when its current request started (timeGetTime)
  // Its pace as its latest requests showed it: bytes per second once the
  // answer came (0: not known yet), and the time from a request's start to
  // its answer.
  double rate = 0.0;
  double setupSeconds = 0.0;
  std::unique_ptr<CBreakPointFetch> job;
};

// The bar repaints at most this often: a repaint of the layered window takes
// the UI thread 10-20 ms under Wine, and the segments' completions wait
// behind it.
const DWORD kRepaintIntervalMs = 200;

class CPackageDownload {
 public:
  // The fetch jobs report to the window's delegate interfaces, which forward
  // here; `delegate` hears the download's results.
  CPackageDownload(PackageDownloadDelegate* delegate, BreakPointFetchDelegate* segment_jobs,
                   FetchFileDelegate* stream_job, TestBreakPointDelegate* probe_job);
  ~CPackageDownload();

  // File thread: the package folder of this run (packageFolderPath, and
  // packagePath inside it) in the protected work area, emptied of earlier
  // packages. False when there is no work area.
  static bool PrepareFolder();

  // Asks the server for the package's size and whether it serves ranges.
  void StartProbe();
  // Starts the transfer once the probe has chosen the mode.
  void Start();
  // Cancels every transfer; nothing reaches the delegate afterwards.
  void Stop();

  DownloadMode mode() const { return mode_; }
  // Once the package is ready: the checked package, held against change;
  // the caller holds it from then on.
  std::shared_ptr<CHeldPackage> TakePackage() { return std::move(held_); }
  // Start has been called (the download stage began).
  bool started() const { return state_ != kIdle; }

  // Forwarded by the window from the jobs' delegate interfaces.
  void OnRangeProbed(bool succeeded, FetchResult* result);
  void OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job);
  void OnSegmentProgress();
  void OnFileFetched(bool succeeded);
  void OnFileProgress(float progress);
  // The whole-file transfer's progress as a fraction.
  void OnCurlFraction(float fraction);

 private:
  enum State {
    kIdle,            // nothing started
    kWaitingForMode,  // Start came before the probe's answer
    kPreallocating,   // the file thread makes the package file
    kSegments,        // four ranged requests
    kSingleStream,    // one request for the whole package
    kFallback,        // the whole-file transfer over libcurl
    kChecking,        // the file thread checks the MD5
    kDone,            // handed on, or failed
    kStopped,         // the flow stopped it
  };

  bool Active() const { return state_ != kDone && state_ != kStopped; }
  void WaitForMode();
  void OnPreallocated(bool ok);
  void StartSegments();
  void StartSegment(int index);
  void RetrySegment(int index);
  // A segment ended its range: it takes over the upper part of the rest of
  // the segment expected to finish last (installer/take_over_plan.h). False
  // when nothing is worth taking.
  bool TakeOver(int index);
  // What the planner needs to know of segment `index` at `now`.
  SegmentOutlook Outlook(int index, DWORD now) const;
  // Learns the pace of the segment's request that just ended.
  void LearnPace(int index);
  // Bytes of the package on disk, counted per segment.
  uint32_t SegmentBytes() const;
  float SegmentShare() const;
  // Shows a share of the package; the shown share never goes backwards.
  // Repaints are paced (kRepaintIntervalMs): a share that comes too soon
  // after the last one shows when the interval is over.
  void Report(float fraction, bool exact);
  void OnRepaintDue();
  void ShowReported();
  void StartSingleStream();
  void RetrySingleStream();
  void StartFallback();
  void OnFallbackFinished(bool ok);
  // Every byte of the package is in, in whichever mode: checks it.
  void OnTransferComplete();
  struct CheckResult {
    int result;
    std::shared_ptr<CHeldPackage> held;
  };
  void OnPackageChecked(CheckResult check);
  void Fail(FlowFailure failure);
  int RetryDelayMs();

  PackageDownloadDelegate* delegate_;
  State state_ = kIdle;
  DownloadMode mode_ = kModeUnknown;
  Segment segments_[kSegmentCount];
  std::unique_ptr<CFetchFile> stream_;
  bool streamInFlight_ = false;
  uint32_t streamFailures_ = 0;
  std::unique_ptr<CTestBreakPoint> probe_;
  unsigned progressReports_ = 0;
  float shown_ = 0.0f;         // the share to show (the highest reported)
  bool shownExact_ = true;     // it counts the segments' bytes
  float repainted_ = -1.0f;    // the share last shown (-1: none yet)
  bool repaintedExact_ = true;
  DWORD repaintTick_ = 0;      // when it was shown
  bool repaintPosted_ = false; // a paced repaint is posted
  DWORD probeTick_ = 0;        // when the range probe was sent
  // Set when the flow gives up the whole-file transfer.
  std::shared_ptr<std::atomic<bool>> fallbackCancel_;
  // The checked package, held until the extraction step takes it over.
  std::shared_ptr<CHeldPackage> held_;
  std::mt19937 random_;
  base::WeakOwner weakOwner_;
};
