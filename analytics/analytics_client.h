// The process-wide event-tracking client: checks events, merges the super
// properties, stamps the time and hands each record to its consumer.
#pragma once
#include <string>
#include "analytics/object_node.h"
#include "analytics/property_checks.h"

namespace event_analytics {

const char kLibName[] = "cpp";
const char kLibVersion[] = "0.7";

// Creates the client unless one exists; false (and no client) when the
// distinct id is refused. A second call only checks the id. The staging
// file path is UTF-8 text.
bool InitClient(const std::string& staging_file_path, const std::string& server_url,
                const std::string& distinct_id, bool is_login_id, int max_queued_records);

// Queues one "track" record; false without a client or when a check fails.
bool TrackEvent(const std::string& event_name, const PropertiesNode& properties);

// Merged into every later event; existing keys are replaced.
void AddSuperProperties(const PropertiesNode& properties);
// Back to "$lib" and "$lib_version" only.
void ResetSuperProperties();

// Uploads everything queued; false without a client or at the first failed request.
bool FlushRecords();
// Writes unsent records to the staging file and destroys the client.
void ShutdownClient();

// True while a client exists.
bool HasClient();

}  // namespace event_analytics
