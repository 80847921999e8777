/*
 * Keeps one process-wide event client that turns each tracked event into a JSON record and hands
 * the text to a RecordConsumer, which queues, uploads and stages it. The free functions forward to
 * the client in g_client and do nothing or return false while none exists, so InitClient must come
 * first and ShutdownClient last. A record combines the client's super properties with the event's
 * own properties, and lifts "$time" and "$project" out of them into the record's own fields.
 */
#include "analytics/analytics_client.h"

#include <windows.h>
#include <memory>
#include "analytics/record_consumer.h"

namespace event_analytics {

namespace {

class AnalyticsClient {
 public:
  AnalyticsClient(const std::string& staging_file_path, const std::string& server_url,
                  const std::string& distinct_id, bool is_login_id, size_t max_records)
      : distinct_id_(distinct_id),
        is_login_id_(is_login_id),
        consumer_(new RecordConsumer(server_url, staging_file_path, max_records)) {
    ResetSuperProperties();
  }

  void ResetSuperProperties() {
    super_properties_ = PropertiesNode();
    super_properties_.SetRawString("$lib", kLibName);
    super_properties_.SetRawString("$lib_version", kLibVersion);
  }

  void AddSuperProperties(const PropertiesNode& properties) { super_properties_.Merge(properties); }

  bool Track(const std::string& event_name, const PropertiesNode& properties) {
    // Only the caller's properties are checked here; the super properties are merged in below
    // without this check.
    if (!CheckProperties(properties)) return false;
    if (!CheckKey("Event Name", event_name)) return false;

    // A copy, so the event's properties never change the stored super properties; on a shared key
    // the event's value wins.
    PropertiesNode merged = super_properties_;
    merged.Merge(properties);

    int64_t time_ms;
    const utils::NodeValue* time = merged.Find("$time");
    if (time && time->kind() == utils::NodeValue::kDateTime) {
      // Example: seconds 10 and milliseconds 250 give 10250. The entry is then removed so the time
      // appears only as the record's "time" field.
      time_ms = time->date_time().seconds * 1000 + time->date_time().milliseconds;
      merged.Remove("$time");
    } else {
      time_ms = NowMilliseconds();
    }

    utils::ObjectNode record;
    const utils::NodeValue* project = merged.Find("$project");
    // Moved from the properties to the top-level "project" field; without a string "$project" the
    // record has no project field.
    if (project && project->kind() == utils::NodeValue::kString) {
      record.SetRawString("project", project->text());
      merged.Remove("$project");
    }
    // Set after the caller's properties were checked and merged, so it overrides any value they
    // gave.
    if (is_login_id_) merged.SetBool("$is_login_id", true);

    utils::ObjectNode lib;
    lib.SetRawString("$lib", kLibName);
    lib.SetRawString("$lib_method", "code");
    lib.SetRawString("$lib_version", kLibVersion);

    record.SetRawString("distinct_id", distinct_id_);
    record.SetRawString("event", event_name);
    record.SetObject("lib", lib);
    // record is a plain ObjectNode, so the nested object is kept; the SetObject of a
    // PropertiesNode would drop it.
    record.SetObject("properties", merged);
    record.SetNumber("time", time_ms);
    record.SetRawString("type", "track");
    // The map writes the keys in byte order: distinct_id, event, lib, project, properties, time,
    // type.
    consumer_->AddRecord(record.ToJson());
    return true;
  }

  bool Flush() { return consumer_->FlushRecords(); }
  void Close() { consumer_->CloseConsumer(); }

 private:
  static int64_t NowMilliseconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100-nanosecond units; the constant offset is removed first, and dividing by
    // 10000 then gives milliseconds.
    return static_cast<int64_t>((u.QuadPart - 116444736000000000ULL) / 10000);
  }

  PropertiesNode super_properties_;
  const std::string distinct_id_;
  const bool is_login_id_;
  std::unique_ptr<RecordConsumer> consumer_;
};

AnalyticsClient* g_client = nullptr;

}  // namespace

bool InitClient(const std::string& staging_file_path, const std::string& server_url,
                const std::string& distinct_id, bool is_login_id, int max_queued_records) {
  if (!CheckId("Distinct ID", distinct_id)) return false;
  if (!g_client) {
    // Zero or a negative limit becomes 0; a positive one reaches the consumer unchanged.
    size_t max_records = max_queued_records > 0 ? static_cast<size_t>(max_queued_records) : 0;
    g_client = new AnalyticsClient(staging_file_path, server_url, distinct_id, is_login_id,
                                   max_records);
  }
  return true;
}

bool TrackEvent(const std::string& event_name, const PropertiesNode& properties) {
  if (!g_client) return false;
  return g_client->Track(event_name, properties);
}

void AddSuperProperties(const PropertiesNode& properties) {
  if (g_client) g_client->AddSuperProperties(properties);
}

void ResetSuperProperties() {
  if (g_client) g_client->ResetSuperProperties();
}

bool FlushRecords() {
  if (!g_client) return false;
  return g_client->Flush();
}

void ShutdownClient() {
  if (!g_client) return;
  g_client->Close();
  delete g_client;
  // Reset so HasClient turns false and a later InitClient can create a new client.
  g_client = nullptr;
}

bool HasClient() { return g_client != nullptr; }

}  // namespace event_analytics
