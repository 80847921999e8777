// Keeps serialised event records in a bounded queue, carries unsent ones
// across runs in a staging file, and uploads them in compressed batches.
#pragma once
#include <windows.h>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace event_analytics {

const size_t kBatchSize = 30;
const char kUserAgent[] = "EventAnalytics CPP SDK 0.7";
const long kUploadTimeoutSeconds = 3;

// Loads what an upload needs (the sockets and the security packages) ahead
// of the first upload. The loading holds the process's loader lock for
// several ms (under Wine it looks for an NTLM helper program), and a
// download request started at the same moment waited for it. Any thread;
// false when the upload library cannot be used.
bool PrepareUploads();

// How the collector took one batch.
enum class SendOutcome {
  kAccepted,  // answered 200
  kRefused,   // answered 4xx: sending the same batch again cannot help
  kFailed,    // no answer, another status, or the batch could not be packed
};

// One upload request per batch.
class RecordSender {
 public:
  struct Response {
    long status = -1;  // -1: the transfer did not complete
    std::string body;  // the answer, or the transfer error text
    std::map<std::string, std::string> headers;
  };

  explicit RecordSender(const std::string& server_url) : server_url_(server_url) {}

  // POSTs the batch text; true when the server answered 200.
  bool SendBatch(const std::string& batch_text) { return Send(batch_text) == SendOutcome::kAccepted; }
  SendOutcome Send(const std::string& batch_text);
  // The request itself, without judging the answer.
  Response Post(const std::string& body);

  const std::string& server_url() const { return server_url_; }

 private:
  std::string server_url_;
};

class RecordConsumer {
 public:
  // `staging_file_path` is UTF-8 text.
  RecordConsumer(const std::string& server_url, const std::string& staging_file_path,
                 size_t max_records);
  ~RecordConsumer();

  // Any thread. A full queue drops its oldest record.
  void AddRecord(const std::string& record);
  // Uploads everything queued, 30 records per request; false at the first
  // failed request (its records stay at the front of the queue). A batch the
  // collector refuses (4xx) is dropped with a log line. Afterwards the
  // staging file holds exactly what is still queued.
  bool FlushRecords();
  // Writes the queue to the staging file and releases the sender.
  void CloseConsumer();
  // One upload request; false without a sender.
  bool SendBatch(const std::string& batch_text);

  // A copy of the queue, oldest first.
  std::vector<std::string> QueuedRecords();
  size_t max_records() const { return max_records_; }
  const std::string& staging_file_path() const { return staging_file_path_; }

 private:
  class Lock;

  // Reads the staging file's records into the front of the queue; does work
  // only once. The file keeps them until an upload took them. Caller holds
  // the queue lock.
  void LoadStagingFile();
  // Sends the oldest records; puts them back when the upload fails.
  bool SendOneBatch();
  // Replaces the staging file with the queue. Caller holds the send lock.
  void PersistQueue();

  std::deque<std::string> queue_;
  const size_t max_records_;
  const std::string staging_file_path_;
  bool load_pending_ = true;
  // The queue changed since the staging file was last written (the first
  // write after the load always happens).
  bool staging_stale_ = true;
  // Both re-entrant; always taken send lock first, then queue lock.
  CRITICAL_SECTION queue_lock_;
  CRITICAL_SECTION send_lock_;
  std::unique_ptr<RecordSender> sender_;

  RecordConsumer(const RecordConsumer&) = delete;
  RecordConsumer& operator=(const RecordConsumer&) = delete;
};

}  // namespace event_analytics
