// One HTTP transfer over WinINet. The IO thread starts it, a thread of the
// system thread pool runs it, its completion packet comes back through the IO
// thread's completion port, and progress and the end reach the delegate as
// closures on the UI thread.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <atomic>
#include <cstdint>
#include <string>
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
  FetchRequest(const std::string& url, const std::wstring& file_path, uint32_t range_start,
               uint32_t range_end);
  FetchRequest(const std::string& url, int kind);

  std::string url;
  std::wstring file_path;
  int kind;
  uint32_t range_start;
  uint32_t range_end;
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

  // Ranged GET, owner's thread, after Start: the transfer ends (with success)
  // at `new_end` instead of range_end and never writes at or past it. False
  // when the transfer has already taken bytes at or past `new_end` (it then
  // keeps its end). A later end than the current one changes nothing.
  bool ShortenRange(uint32_t new_end);
  // Ranged GET, any thread: the offset up to which the transfer has taken
  // bytes so far (range_start before it has any).
  uint32_t Reached() const;

  // Ranged GET, any thread: how the transfer is doing, for an owner that
  // judges how long it will still take. Ticks are timeGetTime values.
  struct RangePace {
    uint32_t reached = 0;     // as Reached()
    uint32_t reading_to = 0;  // the read in progress waits for bytes up to here (reached when none)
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
  uint32_t last_position = 0;
  bool range_supported = true;
  int error_code = FETCH_ERROR_NONE;
  uint32_t range_start;
  uint32_t position = 0;
  // Exclusive end; a ranged GET asks for exactly [range_start, range_end).
  // Once started, only ShortenRange moves it (the transfer writes the final
  // end back before it reports).
  uint32_t range_end;
  uint32_t content_length = 0;
  uint32_t progress_base = 0;
  // Memory GET: the answer's status (0: none came) and its Retry-After
  // header (empty: none).
  int http_status = 0;
  std::string retry_after;
  // Memory GET: reading stops once the body passes this many bytes (0: no limit).
  size_t response_limit = 0;
  // Size of the whole file the owner expects (0: not known). Kind 1 fails
  // on an answer of another length; kinds 2 and 4 on a Content-Range whose
  // total differs.
  uint32_t expected_total = 0;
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

  void StartStep();
  static DWORD WINAPI TransferRoutine(void* self);
  bool Transfer();
  bool MemoryGet(HINTERNET session);
  bool FileGet(HINTERNET session);
  bool RangeGet(HINTERNET session);
  bool OpenOnly(HINTERNET session);
  bool RangeProbe(HINTERNET session);
  // The flags of a request for the package's bytes.
  DWORD PackageFlags() const;
  bool Post(HINTERNET session);
  void PostProgress(float progress, uint32_t at = 0);
  void ProgressStep(float progress, uint32_t at);
  // Ranged GET: takes the bytes up to `want` (or up to the end, if that is
  // lower) for writing and returns how far it may write.
  uint32_t Claim(uint32_t want);
  uint32_t CurrentEnd() const;

  // Ranged GET: the end (high half) and how far the transfer has taken bytes
  // (low half), in one word so that shortening and taking never cross.
  std::atomic<uint64_t> reach_{0};
  std::atomic<uint32_t> reading_to_{0};
  std::atomic<bool> answered_{false};
  std::atomic<DWORD> answered_tick_{0};
  std::atomic<DWORD> started_tick_{0};
  std::atomic<DWORD> reached_tick_{0};
  void CompletionStep();
};

// A new fetcher with count 0: the caller takes the first reference. Needs the
// IO thread's loop in slot 1 (for its completion port).
URLFetcher* CreateFetcher(const FetchRequest& request, URLFetcher::URLFetcherDelegate* delegate);

}  // namespace net
