// The seam between the install flow and the network: a unit asks a
// transport for a transfer (an answer kept in memory, a file, a range of a
// file, a range probe, the whole file over the second stack) and hears its
// progress and its end through typed callbacks on its own thread. The
// program's transport is WinINet and libcurl (net/fetch_jobs.h); a test
// scripts one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace net {

// Why a transfer failed, where it knows more than "no".
enum FetchError {
  FETCH_ERROR_NONE = 0,
  FETCH_ERROR_FILE_SIZE = 1,     // the file could not be extended to its length
  FETCH_ERROR_FILE_OPEN = 2,     // the target of a ranged GET could not be opened
  FETCH_ERROR_NO_RANGE = 3,      // the server does not answer ranged requests
  FETCH_ERROR_NO_LENGTH = 4,     // the answer had no usable content length
  FETCH_ERROR_WRONG_RANGE = 5,   // a 206 without a Content-Range of the bytes and file asked for
  FETCH_ERROR_WRONG_SIZE = 6,    // the body is not of the expected total size
  FETCH_ERROR_DISK_FULL = 7,     // the file could not be written: its volume is full
  FETCH_ERROR_NO_NETWORK = 8,    // no connection could be made: no route, no name, refused, network down
  FETCH_ERROR_REDIRECT = 9,      // a request that follows no redirect was answered with one
};


enum class TransferKind {
  kMemory,     // GET, body kept in memory
  kFile,       // GET of a whole file into a new file of the announced length
  kRange,      // ranged GET of [start, end) into an existing file
  kProbe,      // asks for the first byte; the file's length and range support
  kWholeFile,  // the whole file again over the second stack (the fallback)
};

// Where a ranged transfer goes on once its range is in. Asked on the
// transfer's own thread the moment the range is complete, so that a
// connection goes straight on to its next range (over the connection it
// holds) instead of waiting for its owner's thread. Thread-safe.
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  // The range the transfer takes next, having ended its own at `at`, where
  // its last range came at `rate` bytes a second (0: not known); false when
  // there is none (the transfer then ends there).
  virtual bool Next(uint64_t at, double rate, uint64_t* start, uint64_t* end) = 0;
};

struct TransferRequest {
  TransferKind kind = TransferKind::kMemory;
  std::string url;
  std::wstring path;           // file, range, whole file
  uint64_t start = 0;          // range; whole file: the bytes before it are in the file already
  uint64_t end = 0;            // range: exclusive
  uint64_t expectedTotal = 0;  // the file's size as the owner knows it (0: not known)
  size_t responseLimit = 0;    // memory: refuse bodies longer than this (0: no limit)
  // Range: asked for the next range each time one is in (none: the transfer
  // ends with its range).
  std::shared_ptr<RangeSource> next;
  // File, range and probe: false when redirects are the owner's to judge
  // (the request ends with FETCH_ERROR_REDIRECT and its location).
  bool followRedirects = true;
};

// How a ranged transfer goes, for an owner that judges how long it will take.
// Ticks are on the clock's scale (timeGetTime).
struct TransferPace {
  uint64_t rangeStart = 0;   // the range this describes (the last one its owner heard of)
  uint64_t reached = 0;      // bytes taken up to here
  uint64_t readingTo = 0;    // the read under way waits for bytes up to here
  bool answered = false;     // the answer's headers have come
  uint32_t answeredTick = 0;
  uint32_t reachedTick = 0;  // when `reached` last moved
};

struct TransferEnd {
  bool succeeded = false;
  FetchError error = FETCH_ERROR_NONE;
  uint64_t position = 0;  // range: where it got to (exclusive)
  uint64_t length = 0;    // probe: the file's length as the server tells it
  std::string body;       // memory
  std::wstring path;      // whole file: the file it wrote (another than asked when that one was held)
  int httpStatus = 0;     // memory: the answer's status (0: none came)
  std::string retryAfter; // memory: the answer's Retry-After header, as sent
  std::string location;   // FETCH_ERROR_REDIRECT: where the answer pointed
};

struct TransferCallbacks {
  // A share of the transfer has arrived; `position` is the range's offset
  // that goes with it (range), or the bytes so far.
  std::function<void(float fraction, uint64_t position)> progress;
  // Once, unless the transfer was cancelled first.
  std::function<void(const TransferEnd& end)> done;
  // Range: every byte of the range is in, and the transfer goes on with
  // [start, end), which its source gave it. In order with the progress.
  std::function<void(uint64_t start, uint64_t end)> moved;
};

class Transfer {
 public:
  // Destroying a transfer cancels it.
  virtual ~Transfer() = default;
  // Nothing reaches the callbacks afterwards; the transfer lets go of its
  // connection and file as soon as it can.
  virtual void Cancel() = 0;
  // Range: ends the range its owner last heard of (the request's, or the
  // last `moved`) at `new_end` instead; false when the transfer has already
  // taken bytes at or past it, or has gone on beyond that range.
  virtual bool ShortenRange(uint64_t new_end) = 0;
  // Range: how the range its owner last heard of goes (all of it taken once
  // the transfer has gone on beyond it).
  virtual TransferPace Pace() const = 0;
  // Range and probe: milliseconds from the request's start to its answer;
  // false before the answer.
  virtual bool AnswerDelay(uint32_t* ms) const = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts the transfer at once; the callbacks run on the caller's thread.
  virtual std::unique_ptr<Transfer> Start(const TransferRequest& request, TransferCallbacks callbacks) = 0;
};

// WinINet for everything but the whole file, libcurl for that; callbacks on
// the UI thread. Lives as long as the process.
Transport* ProgramTransport();

}  // namespace net
