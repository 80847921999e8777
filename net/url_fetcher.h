// One HTTP transfer over WinINet. A thread of the system thread pool runs
// it, queued by whichever thread starts it; progress and the end reach the
// delegate as closures on the UI thread, straight from that pool thread. The
// IO thread keeps count: its completion packet comes back through the IO
// thread's completion port, and the end of the IO thread's loop waits for a
// transfer still out.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "base/message_loop.h"
#include "base/message_pump.h"
#include "base/notification_service.h"
#include "base/ref_counted.h"
#include "net/transport.h"

namespace net {

enum FetchKind {
  FETCH_MEMORY_GET = 0,  // body kept in `response`
  FETCH_FILE_GET = 1,    // body written into a new file of the announced length
  FETCH_RANGE_GET = 2,   // body written into an existing file, range_start..range_end
  FETCH_OPEN_ONLY = 3,   // succeeds when the URL opens
  FETCH_RANGE_PROBE = 4, // asks for the first byte, records the file's length
  FETCH_POST = 5,        // POSTs post_body to post_server/post_object
};


struct FetchRequest {
  explicit FetchRequest(const std::string& url);
  FetchRequest(const std::string& url, const std::wstring& file_path);
  FetchRequest(const std::string& url, const std::wstring& file_path, uint64_t range_start,
               uint64_t range_end);
  FetchRequest(const std::string& url, int kind);

  std::string url;
  std::wstring file_path;
  int kind;
  uint64_t range_start;
  uint64_t range_end;
};

class URLFetcher : public base::MessagePumpForIO::IOHandler,
                   public base::MessageLoop::DestructionObserver,
                   public base::NotificationObserver,
                   public base::RefCountedThreadSafe<URLFetcher> {
 public:
  class URLFetcherDelegate {
   public:
    // The transfer ended: read succeeded, error_code and the result fields.
    virtual void OnFetchComplete(URLFetcher* fetcher) = 0;
    virtual void OnFetchProgress(URLFetcher* fetcher, float progress) {}
    // Ranged GET: the range is in; the transfer goes on with [start, end)
    // (range_source gave it), in order with the progress.
    virtual void OnFetchMoved(URLFetcher* fetcher, uint64_t start, uint64_t end) {}
    virtual ~URLFetcherDelegate() = default;
  };

  // Identifies the completion packet: the record is never read.
  struct IOContext {
    OVERLAPPED overlapped;
    base::MessagePumpForIO::IOHandler* handler;
  };

  URLFetcher(const FetchRequest& request, URLFetcherDelegate* delegate);

  // Any thread; once per fetcher (a retry builds a new one).
  void Start();
  // UI thread: no callback reaches the delegate afterwards; the transfer
  // stops at its next loop turn (a read that waits for a stalled server
  // holds no file meanwhile).
  void Cancel();
  // Any thread: waits until a started transfer has ended (its thread no longer
  // touches the file); false when `timeout_ms` passed first.
  bool WaitForEnd(DWORD timeout_ms);

  // Ranged GET, owner's thread, after Start: the range that begins at
  // `range_begin` (the one under way) ends (with success) at `new_end`
  // instead, and the transfer never writes at or past it. False when the
  // transfer has already taken bytes at or past `new_end` (it then keeps its
  // end) or is on another range. A later end than the current one changes
  // nothing.
  bool ShortenRange(uint64_t range_begin, uint64_t new_end);
  bool ShortenRange(uint64_t new_end) { return ShortenRange(RangeBegin(), new_end); }
  // Ranged GET, any thread: the offset up to which the transfer has taken
  // bytes so far (range_start before it has any), and where the range under
  // way began (it moves when the transfer goes on to its next range).
  uint64_t Reached() const;
  uint64_t RangeBegin() const;
  // Ranged GET: the range after the one under way comes from here, asked on
  // the transfer's thread when that one is in (null: the transfer ends with
  // it). Set before Start.
  std::shared_ptr<RangeSource> range_source;

  // Ranged GET, any thread: how the transfer is doing, for an owner that
  // judges how long it will still take. Ticks are timeGetTime values.
  struct RangePace {
    uint64_t begin = 0;       // the range under way began here
    uint64_t end = 0;         // and ends here
    uint64_t reached = 0;     // as Reached()
    uint64_t reading_to = 0;  // the read in progress waits for bytes up to here (reached when none)
    bool answered = false;    // the answer's headers have come
    DWORD answered_tick = 0;  // when they came
    DWORD reached_tick = 0;   // when `reached` last moved (answered_tick before the first bytes)
  };
  RangePace Pace() const;
  // Ranged GET and range probe, any thread: milliseconds from the start of
  // the transfer on its pool thread to the answer's headers; false before
  // they came.
  bool AnswerDelay(DWORD* ms) const;

  void OnIoComplete(OVERLAPPED* context, DWORD bytes, DWORD error) override;
  void OnLoopDestroying() override;
  void Observe(int type, uintptr_t source, void* details) override;

  // Fetchers alive in the process (diagnostics and tests).
  static long LiveCount();

  // The owner may set url, file_path, range_start, range_end, progress_base
  // and the POST fields before Start.
  std::wstring file_path;
  std::string response;
  std::string url;
  HANDLE io_port;
  IOContext io_context;
  std::atomic<URLFetcherDelegate*> delegate;
  bool succeeded = false;
  int kind;
  std::atomic<bool> cancelled{false};
  HANDLE done_event;
  base::NotificationRegistrar registrations;
  float last_progress = 0.0f;
  // The position that went with last_progress (ranged GET): exact byte
  // counts for the owner, set with it on the UI thread.
  uint64_t last_position = 0;
  bool range_supported = true;
  FetchError error_code = FETCH_ERROR_NONE;
  // The first range of a ranged GET; the transfer writes the one it ended
  // on back before it reports.
  uint64_t range_start;
  uint64_t position = 0;
  // Exclusive end; a ranged GET asks for exactly [range_start, range_end).
  // Once started, only ShortenRange moves it (the transfer writes the final
  // end back before it reports).
  uint64_t range_end;
  uint64_t content_length = 0;
  uint64_t progress_base = 0;
  // Memory GET: the answer's status (0: none came) and its Retry-After
  // header (empty: none).
  int http_status = 0;
  std::string retry_after;
  // Memory GET: reading stops once the body passes this many bytes (0: no limit).
  size_t response_limit = 0;
  // Size of the whole file the owner expects (0: not known). Kind 1 fails
  // on an answer of another length; kinds 2 and 4 on a Content-Range whose
  // total differs.
  uint64_t expected_total = 0;
  // File, range and probe GETs: false leaves redirects to the owner (a
  // redirect answer ends the transfer with FETCH_ERROR_REDIRECT and its
  // Location in redirect_location).
  bool follow_redirects = true;
  std::string redirect_location;
  std::wstring post_server;
  std::wstring post_object;
  std::string post_body;
  INTERNET_PORT post_port = INTERNET_DEFAULT_HTTP_PORT;

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<URLFetcher>;
  ~URLFetcher() override;

  // IO thread: the end of its loop waits for this transfer from now on.
  void WatchStep();
  static DWORD WINAPI TransferRoutine(void* self);
  // The transfer is over (any thread): the IO thread's packet, the event,
  // and the delegate's completion.
  void Ended();
  // Posts the completion to the UI thread, once whoever comes first.
  void TellEnd();
  // Drops the reference held for the IO thread's part, once.
  void DropIoReference();
  bool Transfer();
  bool MemoryGet(HINTERNET session);
  bool FileGet(HINTERNET session);
  bool RangeGet(HINTERNET session);
  bool OpenOnly(HINTERNET session);
  bool RangeProbe(HINTERNET session);
  // The flags of a request for the package's bytes.
  DWORD PackageFlags() const;
  bool Post(HINTERNET session);
  // Ranged GET: one answer, for the range under way, to its end.
  bool FetchRange(HINTERNET session);
  // Ranged GET: the range under way is in; true when the source gives the
  // next one (and the transfer is not cancelled), which is then under way.
  bool GoOn();
  void PostProgress(float progress, uint64_t at = 0);
  void ProgressStep(float progress, uint64_t at);
  void MovedStep(uint64_t start, uint64_t end);
  // Ranged GET: takes the bytes up to `want` (or up to the end, if that is
  // lower) for writing and returns how far it may write.
  uint64_t Claim(uint64_t want);
  uint64_t CurrentEnd() const;

  // Ranged GET: the range under way and how far the transfer has taken
  // bytes of it, under one lock so that shortening, taking and going on to
  // the next range never cross.
  mutable std::mutex reach_lock_;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  uint64_t taken_ = 0;
  std::atomic<uint64_t> reading_to_{0};
  // Ranged GET: bytes a second of the last range, from its answer to its end.
  double last_rate_ = 0.0;
  // Ranged GET: the read buffer, kept from one range to the next.
  std::vector<char> buffer_;
  std::atomic<bool> answered_{false};
  std::atomic<DWORD> answered_tick_{0};
  std::atomic<DWORD> started_tick_{0};
  std::atomic<DWORD> reached_tick_{0};
  std::atomic<bool> told_end_{false};
  std::atomic<bool> io_reference_dropped_{false};
  // IO thread only.
  bool io_completed_ = false;
  bool watching_ = false;
  void CompletionStep();
};

// A new fetcher with count 0: the caller takes the first reference. Needs the
// IO thread's loop in slot 1 (for its completion port).
URLFetcher* CreateFetcher(const FetchRequest& request, URLFetcher::URLFetcherDelegate* delegate);

// Readies what the first transfers would otherwise wait for, off the
// caller's thread: WinINet loaded and set up, and `threads` threads of the
// system thread pool started (the pool makes a thread when a transfer finds
// none idle, and under Wine that took the first transfer 20-30 ms and each
// of the first ranged ones 5-10 ms). Returns at once; any thread.
void WarmUpTransfers(int threads);

}  // namespace net
