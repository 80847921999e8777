// The package download: the package folder of the run, the range probe that
// picks the mode, the pre-allocated file, four segments with their retries
// (or one stream from a server without ranges), the whole-file fallback, and
// the MD5 check that hands the package on. It talks to the network through a
// transport, to the package file through a store and to time through a clock,
// so that a test can script all three. UI thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "base/clock.h"
#include "base/thread_checker.h"
#include "base/weak_ptr.h"
#include "installer/flow/flow_failure.h"
#include "installer/query/package_description.h"
#include "installer/cache/package_hold.h"
#include "installer/cache/package_pieces.h"
#include "installer/cache/package_store.h"
#include "installer/cache/take_over_plan.h"
#include "net/network_wait.h"
#include "net/transport.h"

// Download modes: unknown until the range probe has answered.
enum DownloadMode { kModeUnknown = 0, kModeSingleStream = 1, kModeSegmented = 2 };

const int kSegmentCount = kConnectionCount;
// A free connection fetches again the rest of one that has brought nothing
// for this long, once no piece is left to take; the first to finish wins.
const uint32_t kDuplicateAfterMs = 1500;
// A segment (or the single stream) is retried this many times; the next
// failure switches to the whole-file transfer.
const uint32_t kSegmentRetryLimit = 20;
// The wait before a failed request is tried again: at least, and below.
const int kRetryDelayMinMs = 500;
const int kRetryDelayEndMs = 2000;
// The bar repaints at most this often: a repaint of the layered window takes
// the UI thread 10-20 ms under Wine, and the segments' completions wait
// behind it.
const uint32_t kRepaintIntervalMs = 200;
// The download stage looks again this often for the probe's answer.
const int kModeWaitMs = 200;
// A probe that got no answer (a time-out, no connection, a server error) is
// asked again this many times, this long apart, before the single stream is
// chosen; a whole answer without ranges chooses it at once.
const int kProbeRetryLimit = 3;
const int kProbeRetryDelayMs = 1000;
// The journal of the bytes in the package file is written this often while
// ranges arrive (and at a stop, a failure and the end): what arrived since
// the last one is fetched again after a kill, half a second's worth (at
// 4 MiB/s, 3 % of a 64 MiB package).
const int kJournalIntervalMs = 500;

class PackageDownloadDelegate {
 public:
  // How far the download is (0..1, never backwards: the bar), and the share
  // that the transfer under way has brought (the size, speed and time left
  // follow it; after a start over it is the new transfer's own).
  virtual void OnDownloadProgress(float share, float transferred) = 0;
  // The download failed for good: the flow ends with the failure.
  virtual void OnDownloadFailed(FlowFailure failure) = 0;
  // The package is complete and is the one the service named.
  virtual void OnPackageReady() = 0;
  // The transfer starts over from the first byte (the whole-file fallback).
  virtual void OnDownloadStartedOver() = 0;
  // A point of the download the whole-program tests observe ("probed", ...).
  virtual void OnDownloadEvent(const char* event) = 0;
  // Bytes [start, end) of the package are in its file (ranged modes only).
  virtual void OnPackageBytes(uint64_t start, uint64_t end) {}
  // With the check left to the caller (LeaveCheckToCaller): every byte is
  // in; CheckPackage() does the check of the download's own.
  virtual void OnPackageArrived() {}
  // The download goes on from `present` bytes an earlier run wrote.
  virtual void OnDownloadResumed(uint64_t present) {}
  // The network is missing (true) and the download waits for it, or it is
  // back (false).
  virtual void OnNetworkWait(bool waiting) {}
  // A package resumed from an earlier run was not the one named: it starts
  // over from nothing, into a fresh file at the same path.
  virtual void OnDownloadRestarted() {}

 protected:
  virtual ~PackageDownloadDelegate() = default;
};

// One connection and the range it fetches: a piece, or the rest of a slower
// connection's range that it took over or fetches a second time.
struct Segment {
  uint64_t end = 0;       // one past its last byte; moves down when another record takes over
  uint64_t resume = 0;    // where its next request starts
  uint64_t reported = 0;  // where its running request has reported to
  uint32_t reportedTick = 0;  // when that last moved (or its request started)
  int twin = -1;          // the connection that fetches the same range (-1: none)
  bool second = false;    // it is the second fetch of its twin's range
  uint32_t failures = 0;  // failed requests so far
  bool done = false;      // every byte of its range is in, and nothing was left to take over
  uint32_t startTick = 0; // when its current request started
  // Its pace as its latest requests showed it: bytes per second once the
  // answer came (0: not known yet), and the time from a request's start to
  // its answer.
  double rate = 0.0;
  double setupSeconds = 0.0;
  uint64_t requestStart = 0;           // where its current request began
  std::unique_ptr<net::Transfer> request;  // null while none is out
  bool offline = false;   // its last request found no network; it waits to try again
  uint32_t retryToken = 0;  // a planned retry runs only while this is unchanged
};

class CPackageDownload {
 public:
  CPackageDownload(PackageDownloadDelegate* delegate, net::Transport* transport, base::Clock* clock,
                   PackageStore* store);
  ~CPackageDownload();

  // Asks the server for the package's size and whether it serves ranges.
  void StartProbe(const PackageDescription& package);
  // Starts the transfer into `path` once the probe has chosen the mode.
  void Start(const std::wstring& path);
  // Cancels every transfer; nothing reaches the delegate afterwards.
  void Stop();
  // Ranged modes: the pieces that hold [start, end) come next.
  void Prefer(uint64_t start, uint64_t end);
  // Before Start: a ranged download that is complete tells OnPackageArrived
  // instead of checking the package itself (its user hashes the bytes as
  // they come); the single stream and the fallback still check.
  void LeaveCheckToCaller() { leaveCheck_ = true; }
  void SetPieceBytes(uint64_t bytes) { pieceBytes_ = bytes; }
  // After OnPackageArrived: the download's own check after all (its user
  // could not use the bytes); OnPackageReady or a failure follows.
  void CheckPackage();
  // Its user found the package is not the one named. A download that went
  // on from an earlier run's bytes starts over from nothing, once
  // (OnDownloadRestarted, true); otherwise false: the failure stands, the
  // download ends and its journal goes.
  bool RestartAfterMismatch();
  // The download went on from bytes an earlier run had written.
  bool resumed() const { return resumed_; }

  DownloadMode mode() const { return mode_; }
  // The package as the download knows it (its size may be the server's).
  const PackageDescription& package() const { return package_; }
  // Once the package is ready: the checked package, held against change;
  // the caller holds it from then on.
  std::shared_ptr<CHeldPackage> TakePackage() { return std::move(held_); }
  // The package file (a fresh one when the fallback could not take the first).
  const std::wstring& path() const { return path_; }
  // Ranged modes: the bytes of the package in its file, each told by
  // OnPackageBytes (none again after a restart or the fallback).
  const base::ByteRanges& bytesIn() const { return pieces_.in(); }
  // Start has been called (the download stage began).
  bool started() const { return state_ != kIdle; }

 private:
  enum State {
    kIdle,            // nothing started
    kWaitingForMode,  // Start came before the probe's answer
    kPreallocating,   // the mode is known; the store makes the package file
    kSegments,        // four ranged requests
    kSingleStream,    // one request for the whole package
    kFallback,        // the whole-file transfer over the second stack
    kArrived,         // every byte is in; the caller checks them
    kChecking,        // the store checks the MD5
    kDone,            // handed on, or failed
    kStopped,         // the flow stopped it
  };

  bool Active() const { return state_ != kDone && state_ != kStopped; }
  void After(int delay_ms, void (CPackageDownload::*step)());
  void SendProbe();
  void OnRangeProbed(const net::TransferEnd& end);
  void WaitForMode();
  // The package file made ready for package_.size on the file thread: what
  // an earlier run left in it found (a resumable package) or the file made
  // anew; OnFileReady goes on once the mode is known too.
  void PrepareFile();
  void BeginFileWork();
  void OnFileMadeReady(uint32_t work, const PackageFileReady& ready);
  void Preallocate();
  void OnPreallocated(uint32_t work, int error);
  void OnFileReady();
  // The journal: written when the bytes in changed, on its own interval.
  void SaveJournal();
  void OnJournalDue();
  // A request that started at `started` found no network: true when it is
  // waited out (the caller tries again after network_.RetryDelayMs).
  bool WaitForNetwork(uint32_t started);
  void NetworkReached();
  void ShowNetworkWait();
  void RetryAfter(int index, int delay_ms);
  bool StartOver();
  void StartSegments();
  void StartSegment(int index);
  void OnSegmentEnded(int index, const net::TransferEnd& end);
  // A connection's range is in and it went on with [start, end) itself.
  void OnSegmentMoved(int index, uint64_t start, uint64_t end);
  // A range fetched twice is in: the other fetch of it stops.
  void EndTwin(int index);
  void OnSegmentProgress(int index, uint64_t position);
  void RetrySegment(int index, uint32_t token);
  // A connection has nothing left: the next piece, else a take-over, else a
  // second fetch of a stalled range; else it rests.
  void FindWork(int index);
  bool FetchTwice(int index);
  void LookForStalls();
  void OnStallLook();
  void NoteArrived(uint64_t start, uint64_t end);
  // A segment ended its range: it takes over the upper part of the rest of
  // the segment expected to finish last (installer/take_over_plan.h). False
  // when nothing is worth taking.
  bool TakeOver(int index);
  SegmentOutlook Outlook(int index, uint32_t now) const;
  void LearnPace(int index);
  double RequestRate(const Segment& segment, const net::TransferPace& pace) const;
  uint64_t SegmentBytes() const;
  float SegmentShare() const;
  // Shows a share of the package; the shown share never goes backwards.
  // Repaints are paced (kRepaintIntervalMs): a share that comes too soon
  // after the last one shows when the interval is over.
  void Report(float share, float transferred);
  void OnRepaintDue();
  void ShowReported();
  void StartSingleStream();
  void RetrySingleStream();
  void OnStreamProgress(float fraction);
  void OnStreamEnded(const net::TransferEnd& end);
  // A request for the whole package into the package file, and callbacks to
  // this download's own steps.
  net::TransferRequest WholePackageRequest(net::TransferKind kind) const;
  net::TransferCallbacks CallbacksTo(void (CPackageDownload::*progress)(float),
                                     void (CPackageDownload::*done)(const net::TransferEnd&));
  void StartFallback();
  void SendFallback();
  void OnFallbackEnded(const net::TransferEnd& end);
  void OnFallbackProgress(float fraction);
  // Every byte of the package is in, in whichever mode: checks it.
  void OnTransferComplete();
  void CheckHeld();
  void OnPackageChecked(PackageCheckOutcome check);
  void Fail(FlowFailure failure);
  int RetryDelayMs();
  void CancelRequests();

  PackageDownloadDelegate* delegate_;
  net::Transport* transport_;
  base::Clock* clock_;
  PackageStore* store_;
  PackageDescription package_;
  std::wstring path_;
  State state_ = kIdle;
  DownloadMode mode_ = kModeUnknown;
  Segment segments_[kSegmentCount];
  PackagePieces pieces_;
  bool leaveCheck_ = false;
  uint64_t pieceBytes_ = kPieceBytes;
  bool stallLookPosted_ = false;
  uint32_t fileWork_ = 0;       // the package file's latest making ready (0: none begun)
  uint64_t fileSize_ = 0;       // the size it was for
  bool fileReady_ = false;      // it ended (preallocError_ tells how)
  int preallocError_ = 0;
  std::unique_ptr<net::Transfer> stream_;
  uint32_t streamFailures_ = 0;
  std::unique_ptr<net::Transfer> probe_;
  std::unique_ptr<net::Transfer> fallback_;
  float shown_ = 0.0f;          // the share to show (the highest reported)
  float transferred_ = 0.0f;    // the transfer under way's own share
  float repainted_ = -1.0f;     // the share last shown (-1: none yet)
  float repaintedTransferred_ = -1.0f;
  float fallbackBase_ = 0.0f;   // the share shown when the fallback began
  uint32_t repaintTick_ = 0;    // when it was shown
  bool repaintPosted_ = false;  // a paced repaint is posted
  uint32_t probeTick_ = 0;      // when the range probe was sent
  int probeRetries_ = 0;
  int redirects_ = 0;  // followed for a "-url:" package
  std::shared_ptr<CHeldPackage> held_;
  // Resume: what an earlier run left in the file, and what the journal says now.
  base::ByteRanges present_;
  base::ByteRanges journaled_;
  bool resumed_ = false;
  bool restarted_ = false;
  bool journalTimer_ = false;
  net::NetworkWait network_;
  bool networkWaitShown_ = false;
  uint32_t streamStartTick_ = 0;
  uint32_t fallbackStartTick_ = 0;
  uint64_t fallbackResume_ = 0;  // the bytes before it are in the file the fallback writes
  std::mt19937 random_;
  base::ThreadChecker thread_;
  base::WeakOwner weakOwner_;
};
