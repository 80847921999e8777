#include "analytics/record_consumer.h"

#include <stdio.h>
#include <curl/curl.h>
#include <algorithm>
#include "analytics/batch_encoding.h"
#include "analytics/property_checks.h"
#include "analytics/staging_file.h"
#include "log/log.h"
#include "net/server_trust.h"

namespace event_analytics {

class RecordConsumer::Lock {
 public:
  explicit Lock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Lock() { LeaveCriticalSection(cs_); }

 private:
  CRITICAL_SECTION* cs_;
};

namespace {

bool EnsureCurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace

bool PrepareUploads() { return EnsureCurlReady(); }

namespace {

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      (*headers)[line] = "present";
    } else {
      size_t start = line.find_first_not_of(' ', colon + 1);
      (*headers)[line.substr(0, colon)] = start == std::string::npos ? "" : line.substr(start);
    }
  }
  return size * count;
}

const char kLogSource[] = "analytics\\record_consumer.cpp";

// The schemes a batch may travel by: https only, except in builds whose
// endpoints are the local stand-in's.
const char* CollectorProtocols() {
#ifdef PLOVEX_LOCAL_ENDPOINTS_BUILD
  return "http,https";
#else
  return "https";
#endif
}

struct PeerCheck {
  CURL* easy;
  std::string host;
};

// After the connection (and its handshake), before any byte of the batch
// goes out: the machine's chain engine must vouch for the collector.
int CheckPeerBeforeSending(void* data, char*, char*, int, int) {
  auto* check = static_cast<PeerCheck*>(data);
  return MachineTrustsCurlPeer(check->easy, check->host) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

RecordSender::Response RecordSender::Post(const std::string& body) {
  Response response;
  CURL* curl = EnsureCurlReady() ? curl_easy_init() : nullptr;
  if (!curl) {
    response.body = "Couldn't initialize curl handle";
    WriteError(response.body + "\n");
    return response;
  }
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, server_url_.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kUploadTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The collector is reached over TLS (plain http only in builds that talk
  // to the local stand-in), with a verified peer and host name, and with a
  // chain the machine's engine vouches for, before the batch is sent.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, CollectorProtocols());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  PeerCheck peer_check = {curl, CertificateHostOf(server_url_)};
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &CheckPeerBeforeSending);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &peer_check);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
  } else {
    response.status = -1;
    response.body = error_text[0] ? error_text : curl_easy_strerror(code);
  }
  curl_easy_cleanup(curl);
  return response;
}

SendOutcome RecordSender::Send(const std::string& batch_text) {
  std::string body;
  if (!BuildUploadBody(batch_text, &body)) return SendOutcome::kFailed;
  Response response = Post(body);
  if (response.status == 200) return SendOutcome::kAccepted;
  WriteError("EventAnalytics SDK send failed: " + response.body + "\n");
  return response.status >= 400 && response.status < 500 ? SendOutcome::kRefused : SendOutcome::kFailed;
}

RecordConsumer::RecordConsumer(const std::string& server_url, const std::string& staging_file_path,
                               size_t max_records)
    : max_records_(max_records),
      staging_file_path_(staging_file_path),
      sender_(new RecordSender(server_url)) {
  InitializeCriticalSection(&queue_lock_);
  InitializeCriticalSection(&send_lock_);
}

RecordConsumer::~RecordConsumer() {
  DeleteCriticalSection(&send_lock_);
  DeleteCriticalSection(&queue_lock_);
}

void RecordConsumer::AddRecord(const std::string& record) {
  Lock lock(&queue_lock_);
  queue_.push_back(record);
  while (queue_.size() > max_records_) queue_.pop_front();
  staging_stale_ = true;
}

void RecordConsumer::LoadStagingFile() {
  if (!load_pending_) return;
  size_t room = max_records_ > queue_.size() ? max_records_ - queue_.size() : 0;
  // Only the newest `room` records are kept. The file is left as it is: it
  // is replaced once an upload has taken records, or at the close.
  std::vector<std::string> kept = ReadStagedRecords(staging_file_path_, room);
  queue_.insert(queue_.begin(), kept.begin(), kept.end());
  load_pending_ = false;
}

bool RecordConsumer::FlushRecords() {
  Lock send(&send_lock_);
  {
    Lock lock(&queue_lock_);
    LoadStagingFile();
  }
  bool all_sent = true;
  for (;;) {
    {
      Lock lock(&queue_lock_);
      if (queue_.empty()) break;
    }
    if (!SendOneBatch()) {
      all_sent = false;
      break;
    }
  }
  // What went out leaves the file; what stays (this run's records too)
  // survives a crash.
  PersistQueue();
  return all_sent;
}

void RecordConsumer::PersistQueue() {
  std::vector<std::string> records;
  {
    Lock lock(&queue_lock_);
    if (load_pending_) return;  // the file's records are not in the queue yet
    if (!staging_stale_) return;
    records.assign(queue_.begin(), queue_.end());
    staging_stale_ = false;
  }
  if (!ReplaceStagingFile(staging_file_path_, records)) {
    Lock lock(&queue_lock_);
    staging_stale_ = true;
    WriteError("EventAnalytics SDK cannot write the staging file " + staging_file_path_ + "\n");
  }
}

bool RecordConsumer::SendOneBatch() {
  Lock send(&send_lock_);
  std::vector<std::string> batch;
  {
    Lock lock(&queue_lock_);
    size_t n = std::min(kBatchSize, queue_.size());
    if (n == 0) return true;
    batch.assign(queue_.begin(), queue_.begin() + n);
    queue_.erase(queue_.begin(), queue_.begin() + n);
    staging_stale_ = true;
  }
  std::string text = "[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) text.push_back(',');
    text.append(batch[i]);
  }
  text.push_back(']');
  SendOutcome outcome = sender_ ? sender_->Send(text) : SendOutcome::kFailed;
  if (outcome == SendOutcome::kAccepted) return true;
  if (outcome == SendOutcome::kRefused) {
    // Sent again it would be refused again, and block every later record.
    SIMLOG_ALWAYS(kLogSource, "analytics batch of %u records refused by the collector, dropped",
                  unsigned(batch.size()));
    return true;
  }
  Lock lock(&queue_lock_);
  size_t free_slots = max_records_ > queue_.size() ? max_records_ - queue_.size() : 0;
  size_t back = std::min(batch.size(), free_slots);
  queue_.insert(queue_.begin(), batch.end() - back, batch.end());
  return false;
}

bool RecordConsumer::SendBatch(const std::string& batch_text) {
  if (!sender_) return false;
  return sender_->SendBatch(batch_text);
}

void RecordConsumer::CloseConsumer() {
  // The send lock first: a batch that is being uploaded elsewhere is back in
  // the queue (or sent) before the queue is written down.
  Lock send(&send_lock_);
  Lock lock(&queue_lock_);
  LoadStagingFile();
  PersistQueue();
  sender_.reset();
}

std::vector<std::string> RecordConsumer::QueuedRecords() {
  Lock lock(&queue_lock_);
  return std::vector<std::string>(queue_.begin(), queue_.end());
}

}  // namespace event_analytics
