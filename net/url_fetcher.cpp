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
// One read per this many bytes of a segment (each segment has its own
// buffer): per-call costs dominate small reads (bench/net_bench.exe).
const DWORD kRangeReadSize = 256 * 1024;
const uint32_t kFileProgressStep = 512000;
// On a slow line progress is also told this often, however little came.
const DWORD kProgressIntervalMs = 250;
const uint32_t kRangeProgressStep = 276480;
const DWORD kRequestTimeoutMs = 20000;
// Package requests never go through WinINet's cache: writing every body
// there a second time costs about as much as the download itself, and the
// cache is the user's (any of the user's programs may write it).
const DWORD kPackageRequestFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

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

// Reads what has arrived, waiting only until something has (or the stream
// ended), up to `size` bytes: on a slow line a read does not wait for a full
// buffer. *got is 0 at the end of the stream.
bool ReadAvailable(HINTERNET request, char* buf, DWORD size, DWORD* got, const std::atomic<bool>& cancelled) {
  DWORD slice = kReadSliceMs;
  InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &slice, sizeof slice);
  DWORD waited = 0;
  for (;;) {
    DWORD available = 0;
    if (InternetQueryDataAvailable(request, &available, 0, 0)) {
      if (available == 0) {
        *got = 0;
        return true;
      }
      return InternetReadFile(request, buf, available < size ? available : size, got) != FALSE;
    }
    waited += kReadSliceMs;
    if (GetLastError() != ERROR_INTERNET_TIMEOUT || cancelled || waited >= kStallLimitMs) return false;
  }
}

// The status code as the server wrote it; empty when it cannot be read.
std::string StatusText(HINTERNET request) {
  char buf[32] = {};
  DWORD len = sizeof buf - 1;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, buf, &len, nullptr)) return std::string();
  return std::string(buf, strnlen(buf, sizeof buf - 1));
}

// False when the answer carries no usable length.
bool ContentLength(HINTERNET request, uint32_t* length) {
  DWORD value = 0;
  DWORD len = sizeof value;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &value, &len, nullptr))
    return false;
  if (value == 0xFFFFFFFFu) return false;
  *length = value;
  return true;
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
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + uint64_t(*p - '0');
      if (v > 0xFFFFFFFFull) return false;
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
bool RangeAnswerMatches(HINTERNET request, uint32_t start, uint32_t length, uint32_t expected_total,
                        uint32_t* total) {
  uint64_t first = 0, last = 0, file_size = 0;
  if (!ReadContentRange(request, &first, &last, &file_size)) return false;
  if (first != start || last + 1 - first != length) return false;
  if (expected_total != 0 && file_size != expected_total) return false;
  *total = uint32_t(file_size);
  return true;
}

// A bounded range: the server sends no byte beyond what is wanted, and
// closing the request leaves no unread body behind (WinINet would drain it
// before the connection serves the next request).
std::string RangeHeader(uint32_t from, uint32_t to_exclusive) {
  char buf[64];
  snprintf(buf, sizeof buf, "Range:bytes=%u-%u\r\n", from, to_exclusive - 1);
  return buf;
}

bool SeekTo(HANDLE file, uint32_t offset) {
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
bool WriteAt(const std::wstring& path, uint32_t offset, const char* data, DWORD size, int* error) {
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
FetchRequest::FetchRequest(const std::string& url, const std::wstring& file_path, uint32_t range_start,
                           uint32_t range_end)
    : url(url), file_path(file_path), kind(FETCH_RANGE_GET), range_start(range_start), range_end(range_end) {}
FetchRequest::FetchRequest(const std::string& url, int kind)
    : url(url), kind(kind), range_start(0), range_end(0) {}

URLFetcher* CreateFetcher(const FetchRequest& request, URLFetcher::URLFetcherDelegate* delegate) {
  return new URLFetcher(request, delegate);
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
  reach_ = (uint64_t(range_end) << 32) | range_start;
  base::PostToThread(base::THREAD_IO, base::MakeMethodClosure(base::Retained(this), &URLFetcher::StartStep));
}

void URLFetcher::Cancel() {
  delegate = nullptr;
  cancelled = true;
}


bool URLFetcher::ShortenRange(uint32_t new_end) {
  uint64_t now = reach_.load();
  for (;;) {
    const uint32_t end = uint32_t(now >> 32);
    const uint32_t taken = uint32_t(now);
    if (new_end < taken) return false;
    if (new_end >= end) return true;
    if (reach_.compare_exchange_weak(now, (uint64_t(new_end) << 32) | taken)) return true;
  }
}

uint32_t URLFetcher::Reached() const { return uint32_t(reach_.load()); }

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
  pace.reached = Reached();
  const uint32_t reading_to = reading_to_.load();
  pace.reading_to = reading_to > pace.reached ? reading_to : pace.reached;
  return pace;
}

uint32_t URLFetcher::CurrentEnd() const { return uint32_t(reach_.load() >> 32); }

uint32_t URLFetcher::Claim(uint32_t want) {
  uint64_t now = reach_.load();
  for (;;) {
    const uint32_t end = uint32_t(now >> 32);
    const uint32_t upto = want < end ? want : end;
    if (reach_.compare_exchange_weak(now, (uint64_t(end) << 32) | upto)) return upto;
  }
}

void URLFetcher::StartStep() {
  AddRef();  // for the transfer routine
  AddRef();  // for the completion
  base::MessageLoop* loop = base::MessageLoop::Current();
  loop->AddDestructionObserver(this);
  if (!QueueUserWorkItem(&URLFetcher::TransferRoutine, this, WT_EXECUTEDEFAULT)) {
    Release();
    loop->RemoveDestructionObserver(this);
    succeeded = false;
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Retained(this), &URLFetcher::CompletionStep));
    Release();
  }
}

DWORD WINAPI URLFetcher::TransferRoutine(void* param) {
  URLFetcher* self = static_cast<URLFetcher*>(param);
  // Nothing may leave a pool thread: a throw would end the process.
  try {
    self->succeeded = self->Transfer();
  } catch (...) {
    self->succeeded = false;
  }
  DWORD bytes = self->kind == FETCH_MEMORY_GET ? DWORD(self->response.size()) : 0;
  // Null when the IO thread went away without this transfer.
  HANDLE port = self->io_port;
  if (port)
    PostQueuedCompletionStatus(port, bytes,
                               reinterpret_cast<ULONG_PTR>(static_cast<base::MessagePumpForIO::IOHandler*>(self)),
                               &self->io_context.overlapped);
  SetEvent(self->done_event);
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
  uint32_t length = 0;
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
    if (got > length - position) {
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
      PostProgress(float(position) / float(length));
    }
  }
}

DWORD URLFetcher::PackageFlags() const {
  return kPackageRequestFlags | (follow_redirects ? 0 : INTERNET_FLAG_NO_AUTO_REDIRECT);
}

bool URLFetcher::RangeGet(HINTERNET session) {
  SetTimeouts(session, kRequestTimeoutMs);
  // The end may move down from here on: ask for the end as it is now.
  const uint32_t asked_end = CurrentEnd();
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
  uint32_t length = 0;
  if (!ContentLength(request.get(), &length)) {
    error_code = FETCH_ERROR_NO_LENGTH;
    return false;
  }
  uint32_t total = 0;
  // The answer must start where asked and reach at least the end asked for;
  // a server that sends more (to the end of the file) is cut at the end.
  if (!RangeAnswerMatches(request.get(), range_start, length, expected_total, &total) ||
      uint64_t(range_start) + length < asked_end) {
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
  const DWORD answered_at = timeGetTime();
  answered_tick_ = answered_at;
  reached_tick_ = answered_at;
  answered_ = true;
  std::vector<char> buf(kRangeReadSize, 0);
  uint32_t counter = 0;
  uint32_t reported = position;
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
    const uint32_t next = position + filled;
    const uint32_t end_now = CurrentEnd();
    if (next < end_now) reading_to_ = next + (end_now - next < kRangeReadSize ? end_now - next : kRangeReadSize);
    // Never write at or past the end: the bytes beyond belong to another
    // segment (which may be writing them already).
    const DWORD keep = Claim(position + filled) - position;
    reached_tick_ = now;
    if (keep && !WriteAt(file_path, position, buf.data(), keep, &error_code)) return false;
    cut = keep < filled;
    position += keep;
    counter += keep;
    filled = 0;
    flushed_at = now;
    if (counter > kRangeProgressStep || now - told >= kProgressIntervalMs) {
      counter = 0;
      told = now;
      reported = position;
      PostProgress(float(position - progress_base) / float(total), position);
    }
    return true;
  };
  for (;;) {
    if (cancelled) return false;
    // The owner may have moved the end down since the last turn.
    const uint32_t end = CurrentEnd();
    bool ended = position + filled >= end;
    DWORD ask = end - position;
    if (ask > kRangeReadSize) ask = kRangeReadSize;
    if (!ended) {
      DWORD got = 0;
      // The owner counts the bytes up to the buffer's end as good as taken
      // when it moves the end.
      reading_to_ = position + ask;
      if (!ReadAvailable(request.get(), buf.data() + filled, ask - filled, &got, cancelled)) {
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
    if (filled && (ended || filled >= ask || timeGetTime() - flushed_at >= kProgressIntervalMs)) {
      if (!flush()) return false;
      if (cut) break;
    }
    if (ended) break;
  }
  range_end = CurrentEnd();
  // A last report at the end, so that the shares of all segments add up to
  // the whole file.
  if (reported != position) PostProgress(float(position - progress_base) / float(total), position);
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
  uint32_t length = 0;
  if (!ContentLength(request.get(), &length)) {
    error_code = FETCH_ERROR_NO_LENGTH;
    return false;
  }
  uint32_t total = 0;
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

void URLFetcher::PostProgress(float progress, uint32_t at) {
  base::PostToThread(base::THREAD_UI,
                     base::MakeMethodClosure(base::Retained(this), &URLFetcher::ProgressStep, progress, at));
}

void URLFetcher::ProgressStep(float progress, uint32_t at) {
  last_progress = progress;
  last_position = at;
  if (URLFetcherDelegate* d = delegate) d->OnFetchProgress(this, progress);
}

void URLFetcher::OnIoComplete(OVERLAPPED* context, DWORD bytes, DWORD error) {
  base::MessageLoop::Current()->RemoveDestructionObserver(this);
  if (delegate)
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Retained(this), &URLFetcher::CompletionStep));
  Release();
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
  if (delegate)
    base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(base::Retained(this), &URLFetcher::CompletionStep));
  Release();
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
