// The staging file of the event client: unsent records carried from one run
// to the next, one JSON record per line. The file lies in the user's data
// folder, which any program of the user can write, so every line is checked
// as a record before it is sent, lines are read with a bounded length, and
// the file is only ever replaced whole (temporary file, then a move).
#pragma once
#include <stddef.h>
#include <string>
#include <vector>

namespace event_analytics {

// Longest staging line that is read as a record; longer lines are skipped.
const size_t kMaxStagedLineBytes = 256 * 1024;

// A record as the client writes it: one JSON object in well-formed UTF-8
// with a text "distinct_id", "type" and "event", a numeric "time" and an
// object "properties".
bool IsRecordLine(const std::string& line);

// The valid record lines of the file in file order, at most the newest
// `keep_last`; a missing or unreadable file gives none.
std::vector<std::string> ReadStagedRecords(const std::string& path, size_t keep_last);

// Replaces the file with `records`, each followed by CR LF: written to a new
// temporary file beside it, then moved over it with write-through. On
// failure the old file stays as it was.
bool ReplaceStagingFile(const std::string& path, const std::vector<std::string>& records);

}  // namespace event_analytics
