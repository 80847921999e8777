#include "net/url_fetcher.h"
#include <mmsystem.h>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "base/closure.h"
#include "base/thread.h"
#include "log/log.h"
#include "net/net_settings.h"
#include "net/network_wait.h"
#include "net/server_trust.h"

namespace net {

namespace {

// How long the end of the IO thread waits for the transfers still out, all
// together: a closing program must not wait for a stalled server.
const DWORD kLoopEndWaitMs = 1000;

const char kSource[] = "net\\url_fetcher.cc";
const char kAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0; Trident/4.0;)";

// Log texts are GBK; their line numbers are part of the log format. In order:
// "***设定超时时间失败***" (setting the timeouts failed), "单线程下载InternetReadFile 失败"
// (single-thread download: InternetReadFile failed), "InternetReadFile失败, error_code=%u",
// "****数据没下载完，InternetReadFile却返回成功****" (the data is not all there, yet
// InternetReadFile succeeded), "错误，FetchComplete 没在UI线程运行" (error: FetchComplete
// not run on the UI thread).
const char kTimeoutsNotSet[] = "***\xc9\xe8\xb6\xa8\xb3\xac\xca\xb1\xca\xb1\xbc\xe4\xca\xa7\xb0\xdc***";
const char kFileReadFailed[] = "\xb5\xa5\xcf\xdf\xb3\xcc\xcf\xc2\xd4\xd8" "InternetReadFile \xca\xa7\xb0\xdc";
const char kRangeReadFailed[] = "InternetReadFile\xca\xa7\xb0\xdc, error_code=%u";
const char kRangeEndedEarly[] =
    "****\xca\xfd\xbe\xdd\xc3\xbb\xcf\xc2\xd4\xd8\xcd\xea\xa3\xac" "InternetReadFile"
    "\xc8\xb4\xb7\xb5\xbb\xd8\xb3\xc9\xb9\xa6****";
const char kNotOnUiThread[] = "\xb4\xed\xce\xf3\xa3\xac" "FetchComplete \xc3\xbb\xd4\xda" "UI"
                              "\xcf\xdf\xb3\xcc\xd4\xcb\xd0\xd0";
enum {
  kLineTimeoutsNotSet = 48,
  kLineNotOnUiThread = 138,
  kLineFileReadFailed = 307,
  kLineRangeReadFailed = 427,
  kLineRangeEndedEarly = 432,
};

void LogLine(int line, bool debug_only, const std::string& text) {
  if (debug_only && !simlog::DebugMode()) return;
  simlog::GetLog().Log(kSource, line, 3, text, true);
}

const DWORD kMemoryReadSize = 1024;
const DWORD kFileReadSize = 8192;
// The largest read of a segment (each segment has its own buffer): per-call
// costs dominate small reads (bench/net_bench.exe).
const DWORD kRangeReadSize = 256 * 1024;
// A read of a segment asks for what the line brings in about this long at
// its recent pace (ReadSizer).
const double kReadAheadMs = 25.0;
const uint32_t kFileProgressStep = 512000;
// On a slow line progress is also told this often, however little came.
const DWORD kProgressIntervalMs = 250;
const uint32_t kRangeProgressStep = 276480;
const DWORD kRequestTimeoutMs = 20000;
// Package requests never go through WinINet's cache: writing every body
// there a second time costs about as much as the download itself, and the
// cache is the user's (any of the user's programs may write it). Nor through
// the user's cookies, for the same reason: a package needs none, and looking
// them up cost each request 1-2 ms under Wine.
const DWORD kPackageRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES;

std::atomic<long> g_live_fetchers{0};

// Opens `url`; an https answer counts only when the machine's chain engine
// vouches for its server (WinINet itself asks the user's), else the request
// is closed before any byte of its body is read.
// Why the last OpenUrl of this thread's transfer failed (0: it did not).
thread_local DWORD t_open_error = 0;

HINTERNET OpenUrl(HINTERNET session, const std::string& url, const std::string& headers, DWORD flags) {
  HINTERNET request = InternetOpenUrlA(session, url.c_str(), headers.empty() ? nullptr : headers.c_str(),
                                       headers.empty() ? 0 : DWORD(-1), flags, 0);
  if (!request) t_open_error = GetLastError();
  if (!request || _strnicmp(url.c_str(), "https://", 8) != 0) return request;
  const std::string host = CertificateHostOf(url);
  if (MachineTrustsWinInetServer(request, host)) return request;
  InternetCloseHandle(request);
  simlog::GetLog().Log(kSource, __LINE__, 3, "server certificate not trusted by the machine: " + host, true);
  SetLastError(ERROR_INTERNET_SEC_CERT_ERRORS);
  return nullptr;
}

bool IsRedirectStatus(const std::string& status) {
  return status == "301" || status == "302" || status == "303" || status == "307" || status == "308";
}

// Closes a WinINet handle when the routine leaves its scope.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
  ~InternetHandle() {
    if (h_) InternetCloseHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
};

// Send and receive get twice the value, connect the value, two connect
// retries; a refused option is logged and the transfer goes on.
void SetTimeouts(HINTERNET session, DWORD ms) {
  DWORD twice = ms * 2;
  DWORD retries = 2;
  bool ok = true;
  ok &= InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &twice, sizeof twice) != FALSE;
  ok &= InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &twice, sizeof twice) != FALSE;
  ok &= InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof ms) != FALSE;
  ok &= InternetSetOptionA(session, INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof retries) != FALSE;
  if (!ok) LogLine(kLineTimeoutsNotSet, false, kTimeoutsNotSet);
}

// A read waits in slices of this length, so that a cancel ends it within
// one slice; a stream silent for the whole receive time-out has failed.
const DWORD kReadSliceMs = 500;
const DWORD kStallLimitMs = 2 * 20000;

// Once per request, before its body is read with ReadAvailable.
void SetReadSlice(HINTERNET request) {
  DWORD slice = kReadSliceMs;
  InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &slice, sizeof slice);
}

// Waits until something of the body has arrived (or it ended: *available
// is 0). The request's receive time-out is the read slice (SetReadSlice).
bool WaitForBytes(HINTERNET request, DWORD* available, const std::atomic<bool>& cancelled) {
  DWORD waited = 0;
  for (;;) {
    if (InternetQueryDataAvailable(request, available, 0, 0)) return true;
    waited += kReadSliceMs;
    if (GetLastError() != ERROR_INTERNET_TIMEOUT || cancelled || waited >= kStallLimitMs) return false;
  }
}

// Reads what has arrived, waiting only until something has (or the stream
// ended), up to `size` bytes: on a slow line a read does not wait for a full
// buffer. *got is 0 at the end of the stream.
bool ReadAvailable(HINTERNET request, char* buf, DWORD size, DWORD* got, const std::atomic<bool>& cancelled) {
  DWORD available = 0;
  if (!WaitForBytes(request, &available, cancelled)) return false;
  if (available == 0) {
    *got = 0;
    return true;
  }
  return InternetReadFile(request, buf, available < size ? available : size, got) != FALSE;
}

// How much one read of a ranged answer asks for. WinINet under Wine tells
// no more than its own 8 KiB buffer as available, and a read returns only
// once its whole size has come: reading just what is available costs a
// socket receive per 8 KiB (about 25 MiB/s a connection at most), while a
// large read holds a slow line's bytes back. So a read asks for what the
// line has brought in kReadAheadMs, at the slowest of its last few reads,
// and at least what is there: one burst (a server's saved-up bytes at the
// start of an answer) never makes a slow line's read wait for seconds.
class ReadSizer {
 public:
  explicit ReadSizer(DWORD since) : last_(since) {}
  // At most this much, before it is known what has arrived.
  DWORD Ahead(DWORD room) const {
    if (samples_ < kSamples) return 0;
    double slowest = rates_[0];
    for (double rate : rates_) slowest = rate < slowest ? rate : slowest;
    const double paced = slowest * kReadAheadMs;
    return paced < double(room) ? DWORD(paced) : room;
  }
  DWORD Ask(DWORD available, DWORD room) const {
    const DWORD ahead = Ahead(room);
    const DWORD ask = available > ahead ? available : ahead;
    return ask < room ? ask : room;
  }
  void Took(DWORD bytes, DWORD now) {
    const DWORD ms = now - last_ ? now - last_ : 1;
    last_ = now;
    rates_[samples_++ % kSamples] = double(bytes) / double(ms);
  }

 private:
  static const int kSamples = 3;
  double rates_[kSamples] = {};  // bytes per ms of the last reads
  unsigned samples_ = 0;
  DWORD last_;
};

// The status code as the server wrote it; empty when it cannot be read.
std::string StatusText(HINTERNET request) {
  char buf[32] = {};
  DWORD len = sizeof buf - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, buf, &len, nullptr)) return std::string();
  return std::string(buf, strnlen(buf, sizeof buf - 1));
}

// Decimal digits of at most 18 places (no overflow) up to the end of `p`.
bool ParseCount(const char* p, uint64_t* out) {
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 18) return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  while (*p == ' ') ++p;
  if (*p) return false;
  *out = v;
  return true;
}

// False when the answer carries no usable length. Read as text: a length
// past 4 GiB does not fit the numeric query.
bool ContentLength(HINTERNET request, uint64_t* length) {
  char buf[32] = {};
  DWORD len = sizeof buf - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, buf, &len, nullptr)) return false;
  return ParseCount(buf, length);
}

// "bytes FIRST-LAST/TOTAL" of a 206 answer; false when it is missing or
// has another shape (an unknown total "*" included).
bool ReadContentRange(HINTERNET request, uint64_t* first, uint64_t* last, uint64_t* total) {
  char buf[128] = {};
  DWORD len = sizeof buf - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_RANGE, buf, &len, nullptr)) return false;
  const char* p = buf;
  while (*p == ' ') ++p;
  if (_strnicmp(p, "bytes", 5) != 0) return false;
  p += 5;
  while (*p == ' ') ++p;
  auto number = [&p](uint64_t* out, char end) {
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      if (++digits > 18) return false;
      v = v * 10 + uint64_t(*p - '0');
      ++p;
    }
    if (*p != end) return false;
    if (end) ++p;
    *out = v;
    return true;
  };
  return number(first, '-') && number(last, '/') && number(total, '\0') && *first <= *last && *last < *total;
}

// A 206 must carry the bytes asked for: from `start`, `length` of them (its
// body), of a file of `expected_total` bytes when that is known. *total is
// the file's size that the answer names.
bool RangeAnswerMatches(HINTERNET request, uint64_t start, uint64_t length, uint64_t expected_total,
                        uint64_t* total) {
  uint64_t first = 0, last = 0, file_size = 0;
  if (!ReadContentRange(request, &first, &last, &file_size)) return false;
  if (first != start || last + 1 - first != length) return false;
  if (expected_total != 0 && file_size != expected_total) return false;
  *total = file_size;
  return true;
}

// A bounded range: the server sends no byte beyond what is wanted, and
// closing the request leaves no unread body behind (WinINet would drain it
// before the connection serves the next request).
std::string RangeHeader(uint64_t from, uint64_t to_exclusive) {
  char buf[64];
  snprintf(buf, sizeof buf, "Range:bytes=%llu-%llu\r\n", (unsigned long long)from,
           (unsigned long long)(to_exclusive - 1));
  return buf;
}

bool SeekTo(HANDLE file, uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = offset;
  return SetFilePointerEx(file, li, nullptr, FILE_BEGIN) != FALSE;
}

bool WriteAll(HANDLE file, const char* data, DWORD size) {
  DWORD written = 0;
  return WriteFile(file, data, size, &written, nullptr) && written == size;
}

// Write sharing for the other segments; read sharing for the unpacker that
// reads the package as it arrives; delete sharing so that a download given
// up is deleted even while a segment writes.
HANDLE OpenForWrite(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes `size` bytes at `offset` of the existing file; a full disk is told
// as such.
bool WriteAt(const std::wstring& path, uint64_t offset, const char* data, DWORD size, FetchError* error) {
  FileHandle file(OpenForWrite(path));
  if (!file.valid()) {
    *error = FETCH_ERROR_FILE_OPEN;
    return false;
  }
  if (!SeekTo(file.get(), offset)) return false;
  if (WriteAll(file.get(), data, size)) return true;
  const DWORD why = GetLastError();
  if (why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL) *error = FETCH_ERROR_DISK_FULL;
  return false;
}

}  // namespace

FetchRequest::FetchRequest(const std::string& url)
    : url(url), kind(FETCH_MEMORY_GET), range_start(0), range_end(0) {}
FetchRequest::FetchRequest(const std::string& url, const std::wstring& file_path)
    : url(url), file_path(file_path), kind(FETCH_FILE_GET), range_start(0), range_end(0) {}
FetchRequest::FetchRequest(const std::string& url, const std::wstring& file_path, uint64_t range_start,
                           uint64_t range_end)
    : url(url), file_path(file_path), kind(FETCH_RANGE_GET), range_start(range_start), range_end(range_end) {}
FetchRequest::FetchRequest(const std::string& url, int kind)
    : url(url), kind(kind), range_start(0), range_end(0) {}

URLFetcher* CreateFetcher(const FetchRequest& request, URLFetcher::URLFetcherDelegate* delegate) {
  return new URLFetcher(request, delegate);
}

namespace {

// The warm-up's workers hold their pool threads until all of them run (or a
// short while has passed), so that each is a thread of its own.
struct WarmUp {
  explicit WarmUp(int n) : wanted(n), all_running(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WarmUp() {
    if (all_running) CloseHandle(all_running);
  }
  const LONG wanted;
  HANDLE all_running;
  std::atomic<LONG> running{0};
  std::atomic<LONG> left{0};
};

const DWORD kWarmUpHoldMs = 500;

DWORD WINAPI WarmUpWorker(void* param) {
  WarmUp* w = static_cast<WarmUp*>(param);
  const LONG n = ++w->running;
  if (n == 1) {
    // Loads WinINet (and what it loads) and reads the proxy settings once.
    if (HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0))
      InternetCloseHandle(session);
  }
  if (n == w->wanted) SetEvent(w->all_running);
  WaitForSingleObject(w->all_running, kWarmUpHoldMs);
  if (--w->left == 0) delete w;
  return 0;
}

}  // namespace

void WarmUpTransfers(int threads) {
  if (threads < 1) return;
  WarmUp* w = new WarmUp(threads);
  w->left = threads;
  for (int i = 0; i < threads; ++i) {
    if (QueueUserWorkItem(&WarmUpWorker, w, WT_EXECUTEDEFAULT)) continue;
    // The ones that will not run count as run.
    const LONG missing = threads - i;
    SetEvent(w->all_running);
    if ((w->left -= missing) == 0) delete w;
    return;
  }
}

URLFetcher::URLFetcher(const FetchRequest& request, URLFetcherDelegate* delegate)
    : file_path(request.file_path),
      url(request.url),
      io_port(nullptr),
      delegate(delegate),
      kind(request.kind),
      done_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      range_start(request.range_start),
      range_end(request.range_end) {
  ++g_live_fetchers;
  memset(&io_context, 0, sizeof io_context);
  io_context.handler = this;
  if (base::MessageLoop* io = base::GetThreadLoop(base::THREAD_IO))
    io_port = static_cast<base::MessagePumpWin*>(io->GetPump())->GetIoPort();
}

URLFetcher::~URLFetcher() {
  registrations.Clear();
  delegate = nullptr;
  cancelled = true;
  std::string().swap(response);
  std::string().swap(post_body);
  if (done_event) CloseHandle(done_event);
  --g_live_fetchers;
}

long URLFetcher::LiveCount() { return g_live_fetchers; }

void URLFetcher::Start() {
  {
    std::lock_guard<std::mutex> hold(reach_lock_);
    begin_ = taken_ = range_start;
    end_ = range_end;
  }
  AddRef();  // for the transfer routine
  AddRef();  // for the IO thread's part (its completion packet, or its loop's end)
  // The IO thread keeps count of the transfer (the end of its loop waits for
  // it), but the transfer does not wait for that thread: it runs the
  // analytics uploads, one at a time, and a start queued behind them waited
  // tens of milliseconds.
  base::PostToThread(base::THREAD_IO, base::MakeMethodClosure(base::Retained(this), &URLFetcher::WatchStep));
  if (!QueueUserWorkItem(&URLFetcher::TransferRoutine, this, WT_EXECUTEDEFAULT)) {
    succeeded = false;
    Ended();
    Release();
  }
}

void URLFetcher::Cancel() {
  delegate = nullptr;
  cancelled = true;
}


bool URLFetcher::ShortenRange(uint64_t range_begin, uint64_t new_end) {
  std::lock_guard<std::mutex> hold(reach_lock_);
  if (range_begin != begin_ || new_end < taken_) return false;
  if (new_end < end_) end_ = new_end;
  return true;
}

uint64_t URLFetcher::Reached() const {
  std::lock_guard<std::mutex> hold(reach_lock_);
  return taken_;
}

uint64_t URLFetcher::RangeBegin() const {
  std::lock_guard<std::mutex> hold(reach_lock_);
  return begin_;
}

bool URLFetcher::AnswerDelay(DWORD* ms) const {
  if (!answered_) return false;
  *ms = answered_tick_.load() - started_tick_.load();
  return true;
}

URLFetcher::RangePace URLFetcher::Pace() const {
  RangePace pace;
  // The tick first: the position read after it is at least as far as the
  // tick says, never behind it.
  pace.answered = answered_.load();
  pace.answered_tick = answered_tick_.load();
  pace.reached_tick = reached_tick_.load();
  {
    std::lock_guard<std::mutex> hold(reach_lock_);
    pace.begin = begin_;
    pace.end = end_;
    pace.reached = taken_;
  }
  const uint64_t reading_to = reading_to_.load();
  pace.reading_to = reading_to > pace.reached ? reading_to : pace.reached;
  return pace;
}

uint64_t URLFetcher::CurrentEnd() const {
  std::lock_guard<std::mutex> hold(reach_lock_);
  return end_;
}

uint64_t URLFetcher::Claim(uint64_t want) {
  std::lock_guard<std::mutex> hold(reach_lock_);
  taken_ = want < end_ ? want : end_;
  return taken_;
}

bool URLFetcher::GoOn() {
  if (!range_source) return false;
  std::lock_guard<std::mutex> hold(reach_lock_);
  // Under the lock: an owner that cancels and then asks what the transfer
  // went on with sees the last range it took.
  if (cancelled) return false;
  uint64_t start = 0, end = 0;
  if (!range_source->Next(taken_, last_rate_, &start, &end) || start >= end) return false;
  begin_ = taken_ = start;
  end_ = end;
  range_start = position = start;
  range_end = end;
  reading_to_ = start;
  // Told before any byte of it: in order with the progress.
  base::PostToThread(base::THREAD_UI,
                     base::MakeMethodClosure(base::Retained(this), &URLFetcher::MovedStep, start, end));
  return true;
}

void URLFetcher::WatchStep() {
  if (io_completed_) return;
  base::MessageLoop::Current()->AddDestructionObserver(this);
  watching_ = true;
}

void URLFetcher::Ended() {
  const DWORD bytes = kind == FETCH_MEMORY_GET ? DWORD(response.size()) : 0;
  // Null when the IO thread went away without this transfer.
  HANDLE port = io_port;
  if (!port || !PostQueuedCompletionStatus(port, bytes,
                                           reinterpret_cast<ULONG_PTR>(static_cast<base::MessagePumpForIO::IOHandler*>(this)),
                                           &io_context.overlapped))
    DropIoReference();
  SetEvent(done_event);
  // Straight to the UI thread, after every progress report of the transfer.
  TellEnd();
}

void URLFetcher::TellEnd() {
  if (told_end_.exchange(true)) return;
  if (delegate)
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Retained(this), &URLFetcher::CompletionStep));
}

void URLFetcher::DropIoReference() {
  if (!io_reference_dropped_.exchange(true)) Release();
}

DWORD WINAPI URLFetcher::TransferRoutine(void* param) {
  URLFetcher* self = static_cast<URLFetcher*>(param);
  // Nothing may leave a pool thread: a throw would end the process.
  try {
    self->succeeded = self->Transfer();
  } catch (...) {
    self->succeeded = false;
  }
  self->Ended();
  self->Release();
  return 0;
}

bool URLFetcher::Transfer() {
  started_tick_ = timeGetTime();
  // Both range kinds give up before any network access once the server has
  // been seen to ignore ranges.
  if ((kind == FETCH_RANGE_GET || kind == FETCH_RANGE_PROBE) && !range_supported) {
    error_code = FETCH_ERROR_NO_RANGE;
    return false;
  }
  if (kind == FETCH_RANGE_GET) {
    position = range_start;
    if (range_start >= range_end) return true;
    reading_to_ = range_start;
  }
  if (kind < FETCH_MEMORY_GET || kind > FETCH_POST) return false;
  InternetHandle session(InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return false;
  t_open_error = 0;
  bool ok = false;
  switch (kind) {
    case FETCH_MEMORY_GET: ok = MemoryGet(session.get()); break;
    case FETCH_FILE_GET: ok = FileGet(session.get()); break;
    case FETCH_RANGE_GET: ok = RangeGet(session.get()); break;
    case FETCH_OPEN_ONLY: ok = OpenOnly(session.get()); break;
    case FETCH_RANGE_PROBE: ok = RangeProbe(session.get()); break;
    case FETCH_POST: ok = Post(session.get()); break;
  }
  // A request that never reached its server for want of a network says so:
  // its owner waits for the network instead of spending its retries.
  if (!ok && error_code == FETCH_ERROR_NONE && IsNoNetworkError(t_open_error)) error_code = FETCH_ERROR_NO_NETWORK;
  return ok;
}

bool URLFetcher::MemoryGet(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  InternetHandle request(OpenUrl(session, url, std::string(), INTERNET_FLAG_RELOAD));
  if (!request) return false;
  const std::string status = StatusText(request.get());
  http_status = atoi(status.c_str());
  if (status != "200") {
    // A busy or resting service may say when to ask again.
    char when[128] = {};
    DWORD len = sizeof when - 1;
    if (HttpQueryInfoA(request.get(), HTTP_QUERY_RETRY_AFTER, when, &len, nullptr))
      retry_after.assign(when, strnlen(when, sizeof when - 1));
    return false;
  }
  char buf[kMemoryReadSize];
  for (;;) {
    if (cancelled) return false;
    DWORD got = 0;
    if (!InternetReadFile(request.get(), buf, kMemoryReadSize, &got)) return false;
    if (got == 0) return true;
    // The body is text: a chunk counts up to its first zero byte.
    response.append(buf, strnlen(buf, got));
    // An answer past the limit is refused by its reader anyway: stop here.
    if (response_limit != 0 && response.size() > response_limit) return true;
  }
}

bool URLFetcher::FileGet(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  InternetHandle request(OpenUrl(session, url, std::string(), PackageFlags()));
  if (!request || StatusText(request.get()) != "200") return false;
  uint64_t length = 0;
  if (!ContentLength(request.get(), &length)) {
    error_code = FETCH_ERROR_NO_LENGTH;
    return false;
  }
  if (expected_total != 0 && length != expected_total) {
    error_code = FETCH_ERROR_WRONG_SIZE;
    return false;
  }
  // Delete sharing: a download given up is deleted even while this transfer
  // still holds the file (it goes with the last handle).
  FileHandle file(CreateFileW(file_path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  if (!SeekTo(file.get(), length) || !SetEndOfFile(file.get())) {
    const DWORD why = GetLastError();
    error_code = why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL ? FETCH_ERROR_DISK_FULL : FETCH_ERROR_FILE_SIZE;
    return false;
  }
  SeekTo(file.get(), 0);
  SetReadSlice(request.get());
  std::vector<char> buf(kFileReadSize);
  uint32_t counter = 0;
  DWORD told = timeGetTime();
  for (;;) {
    if (cancelled) return false;
    DWORD got = 0;
    if (!ReadAvailable(request.get(), buf.data(), kFileReadSize, &got, cancelled)) {
      LogLine(kLineFileReadFailed, false, kFileReadFailed);
      return false;
    }
    if (got == 0) {
      // A stream that stops short of its announced length leaves a file with
      // a zero-filled tail: that is a failed download, not a finished one.
      if (position < length) return false;
      PostProgress(1.0f);
      return true;
    }
    // Nothing is written past the announced length.
    if (uint64_t(got) > length - position) {
      error_code = FETCH_ERROR_WRONG_SIZE;
      return false;
    }
    if (!WriteAll(file.get(), buf.data(), got)) {
      const DWORD why = GetLastError();
      if (why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL) error_code = FETCH_ERROR_DISK_FULL;
      return false;
    }
    position += got;
    counter += got;
    // The end is reported once, after the stream has ended.
    const DWORD now = timeGetTime();
    if ((counter > kFileProgressStep || now - told > kProgressIntervalMs) && position < length) {
      counter = 0;
      told = now;
      PostProgress(float(double(position) / double(length)));
    }
  }
}

DWORD URLFetcher::PackageFlags() const {
  return kPackageRequestFlags | (follow_redirects ? 0 : INTERNET_FLAG_NO_AUTO_REDIRECT);
}

bool URLFetcher::RangeGet(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  // One buffer for every range the transfer goes on with.
  buffer_.assign(kRangeReadSize, 0);
  for (;;) {
    if (!FetchRange(session)) return false;
    // Straight on to the next range, over the connection just used (its
    // answer was read to its end): no wait for the owner between two.
    if (!GoOn()) return true;
  }
}

bool URLFetcher::FetchRange(HINTERNET session) {
  // The end may move down from here on: ask for the end as it is now.
  const uint64_t asked_end = CurrentEnd();
  if (range_start >= asked_end) {
    range_end = asked_end;
    return true;
  }
  std::string header = RangeHeader(range_start, asked_end);
  InternetHandle request(OpenUrl(session, url, header, PackageFlags()));
  if (!request) return false;
  if (StatusText(request.get()) != "206") {
    error_code = FETCH_ERROR_NO_RANGE;
    range_supported = false;
    return false;
  }
  uint64_t length = 0;
  if (!ContentLength(request.get(), &length)) {
    error_code = FETCH_ERROR_NO_LENGTH;
    return false;
  }
  uint64_t total = 0;
  // The answer must start where asked and reach at least the end asked for;
  // a server that sends more (to the end of the file) is cut at the end.
  if (!RangeAnswerMatches(request.get(), range_start, length, expected_total, &total) ||
      range_start + length < asked_end) {
    error_code = FETCH_ERROR_WRONG_RANGE;
    return false;
  }
  // The file is opened for each write only: a transfer that waits for bytes
  // holds nothing, so that a download given up can be deleted or written by
  // another transfer at once. Write sharing for the other segments.
  if (!FileHandle(OpenForWrite(file_path)).valid()) {
    error_code = FETCH_ERROR_FILE_OPEN;
    return false;
  }
  SetReadSlice(request.get());
  const DWORD answered_at = timeGetTime();
  answered_tick_ = answered_at;
  reached_tick_ = answered_at;
  answered_ = true;
  char* buf = buffer_.data();
  ReadSizer sizer(answered_at);
  uint64_t counter = 0;
  uint64_t reported = position;
  DWORD told = answered_at;
  // Bytes read but not written yet: they follow `position`. They are
  // written when the buffer is full, at the end, or after a progress
  // interval (so that a slow line shows its progress); a read that fails
  // keeps what came before it.
  DWORD filled = 0;
  DWORD flushed_at = answered_at;
  bool cut = false;
  auto flush = [&]() -> bool {
    if (!filled || cancelled) return !cancelled;
    const DWORD now = timeGetTime();
    // The next read's reach is known before these bytes count as taken, so
    // that an owner never sees the transfer between two reads.
    const uint64_t next = position + filled;
    const uint64_t end_now = CurrentEnd();
    if (next < end_now)
      reading_to_ = next + sizer.Ahead(DWORD(end_now - next < kRangeReadSize ? end_now - next : kRangeReadSize));
    // Never write at or past the end: the bytes beyond belong to another
    // segment (which may be writing them already).
    const DWORD keep = DWORD(Claim(position + filled) - position);
    reached_tick_ = now;
    if (keep && !WriteAt(file_path, position, buf, keep, &error_code)) return false;
    cut = keep < filled;
    position += keep;
    counter += keep;
    filled = 0;
    flushed_at = now;
    if (counter > kRangeProgressStep || now - told >= kProgressIntervalMs) {
      counter = 0;
      told = now;
      reported = position;
      PostProgress(float(double(position - progress_base) / double(total)), position);
    }
    return true;
  };
  for (;;) {
    if (cancelled) return false;
    // The owner may have moved the end down since the last turn.
    const uint64_t end = CurrentEnd();
    bool ended = position + filled >= end;
    // The buffer holds this much of the range.
    const DWORD capacity = DWORD(end - position < kRangeReadSize ? end - position : kRangeReadSize);
    if (!ended) {
      const DWORD room = capacity > filled ? capacity - filled : 0;
      DWORD got = 0, available = 0;
      // The owner counts the bytes up to the read's end as good as taken
      // when it moves the end.
      reading_to_ = position + filled + sizer.Ahead(room);
      bool read = WaitForBytes(request.get(), &available, cancelled);
      if (read && available) {
        const DWORD ask = sizer.Ask(available, room);
        reading_to_ = position + filled + ask;
        read = InternetReadFile(request.get(), buf + filled, ask, &got) != FALSE;
        sizer.Took(got, timeGetTime());
      }
      if (!read) {
        LogLine(kLineRangeReadFailed, false, simlog::FormatText(kRangeReadFailed, unsigned(GetLastError())));
        flush();
        return false;
      }
      if (got == 0) {
        if (position + filled < CurrentEnd()) {
          LogLine(kLineRangeEndedEarly, true, kRangeEndedEarly);
          flush();
          return false;
        }
        ended = true;
      }
      filled += got;
    }
    if (filled && (ended || filled >= capacity || timeGetTime() - flushed_at >= kProgressIntervalMs)) {
      if (!flush()) return false;
      if (cut) break;
    }
    if (ended) break;
  }
  range_end = CurrentEnd();
  // The pace of this range, for the source that hands out the next.
  const DWORD took = timeGetTime() - answered_at;
  last_rate_ = double(position - range_start) * 1000.0 / double(took ? took : 1);
  // A last report at the end, so that the shares of all segments add up to
  // the whole file.
  if (reported != position) PostProgress(float(double(position - progress_base) / double(total)), position);
  return true;
}

bool URLFetcher::OpenOnly(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  InternetHandle request(OpenUrl(session, url, std::string(), 0));
  return bool(request);
}

// Asks for the first byte only: the answer costs the same for any file, and
// its Content-Range names the file's size.
bool URLFetcher::RangeProbe(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  std::string header = RangeHeader(0, 1);
  InternetHandle request(OpenUrl(session, url, header, PackageFlags()));
  if (!request) return false;
  const std::string status = StatusText(request.get());
  if (!follow_redirects && IsRedirectStatus(status)) {
    char location[2048] = {};
    DWORD len = sizeof location - 1;
    if (HttpQueryInfoA(request.get(), HTTP_QUERY_LOCATION, location, &len, nullptr))
      redirect_location.assign(location, strnlen(location, sizeof location - 1));
    error_code = FETCH_ERROR_REDIRECT;
    return false;
  }
  if (status != "206") {
    // Only a whole answer tells that ranges are not served; a server error
    // or no answer at all may be a passing fault.
    if (status == "200") error_code = FETCH_ERROR_NO_RANGE;
    return false;
  }
  uint64_t length = 0;
  if (!ContentLength(request.get(), &length)) {
    error_code = FETCH_ERROR_NO_LENGTH;
    return false;
  }
  uint64_t total = 0;
  if (length != 1 || !RangeAnswerMatches(request.get(), 0, length, expected_total, &total)) {
    error_code = FETCH_ERROR_WRONG_RANGE;
    return false;
  }
  answered_tick_ = timeGetTime();
  answered_ = true;
  // The byte itself is read, so that the connection is free for the next request.
  char byte = 0;
  DWORD got = 0;
  InternetReadFile(request.get(), &byte, 1, &got);
  content_length = total;
  return true;
}

bool URLFetcher::Post(HINTERNET session) {
  const NetSettings& settings = Settings();
  InternetHandle connection(InternetConnectW(session, post_server.c_str(), post_port, settings.post_user.c_str(),
                                             settings.post_password.c_str(), INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return false;
  InternetHandle request(HttpOpenRequestW(connection.get(), L"POST", post_object.c_str(), L"HTTP/1.0", nullptr,
                                          nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0));
  if (!request) return false;
  return HttpSendRequestA(request.get(), nullptr, 0, const_cast<char*>(post_body.data()),
                          DWORD(post_body.size())) != FALSE;
}

void URLFetcher::PostProgress(float progress, uint64_t at) {
  base::PostToThread(base::THREAD_UI,
                     base::MakeMethodClosure(base::Retained(this), &URLFetcher::ProgressStep, progress, at));
}

void URLFetcher::ProgressStep(float progress, uint64_t at) {
  last_progress = progress;
  last_position = at;
  if (URLFetcherDelegate* d = delegate) d->OnFetchProgress(this, progress);
}

void URLFetcher::MovedStep(uint64_t start, uint64_t end) {
  if (URLFetcherDelegate* d = delegate) d->OnFetchMoved(this, start, end);
}

void URLFetcher::OnIoComplete(OVERLAPPED* context, DWORD bytes, DWORD error) {
  // The delegate has been told already: the IO thread only lets go.
  io_completed_ = true;
  if (watching_) base::MessageLoop::Current()->RemoveDestructionObserver(this);
  watching_ = false;
  DropIoReference();
}

bool URLFetcher::WaitForEnd(DWORD timeout_ms) {
  return done_event && WaitForSingleObject(done_event, timeout_ms) == WAIT_OBJECT_0;
}

void URLFetcher::OnLoopDestroying() {
  // The IO thread is going away with the transfer still out: wait for it, so
  // that nothing it does outlives the thread's loop; a transfer stalled in a
  // read is not waited for longer than the limit and posts nothing after.
  cancelled = true;
  // One limit for all the transfers of the ending loop together.
  base::MessageLoop* loop = base::MessageLoop::Current();
  const DWORD now = GetTickCount();
  const DWORD until = (loop && loop->destruction_tick() ? loop->destruction_tick() : now) + kLoopEndWaitMs;
  const DWORD wait = int32_t(until - now) > 0 ? until - now : 0;
  if (WaitForSingleObject(done_event, wait) != WAIT_OBJECT_0) io_port = nullptr;
  watching_ = false;
  TellEnd();
  DropIoReference();
}

void URLFetcher::CompletionStep() {
  if (base::MessageLoop::Current() != base::GetThreadLoop(base::THREAD_UI))
    LogLine(kLineNotOnUiThread, true, kNotOnUiThread);
  if (URLFetcherDelegate* d = delegate) d->OnFetchComplete(this);
}

void URLFetcher::Observe(int type, uintptr_t source, void* details) {
  if (type != base::NOTIFICATION_CANCEL) return;
  delegate = nullptr;
  cancelled = true;
  registrations.Clear();
}

}  // namespace net
