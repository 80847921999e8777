/*
 * Reads and rewrites the staging file of queued analytics records, one JSON object per line.
 * ReadStagedRecords streams the file in 64 KiB chunks and splits it on LF. It strips trailing CRs,
 * drops over-long lines without ever holding them whole, and keeps only the lines IsRecordLine
 * accepts, up to the newest keep_last. ReplaceStagingFile writes each record plus CR LF to a
 * temporary file named after the process and thread, flushes it, and moves it over the target, so
 * the target is either the old file or the complete new one.
 */
#include "analytics/staging_file.h"

#include <windows.h>
#include <json/json.h>
#include <string.h>
#include <deque>
#include <memory>
#include <sstream>
#include "analytics/property_checks.h"
#include "system/desktop_user.h"
#include "system/profile_file.h"

namespace event_analytics {

namespace {

bool WriteAll(HANDLE file, const char* data, size_t size) {
  while (size > 0) {
    // At most 1 MiB goes to each WriteFile call, so the count always fits a DWORD. A call that
    // reports zero bytes written ends the loop as a failure instead of repeating forever.
    DWORD chunk = size > (1u << 20) ? (1u << 20) : DWORD(size), written = 0;
    if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool IsText(const Json::Value& object, const char* key) {
  // find takes a [begin, end) range and gives null when the key is absent.
  const Json::Value* v = object.find(key, key + strlen(key));
  return v && v->isString();
}

// The reader skips comments even in strict mode; a collector does not.
bool HasTextOutsideJson(const std::string& line) {
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (in_string) {
      // A backslash skips the character after it, so an escaped quote does not close the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '/') {
      // Outside a string a slash can only begin a comment, because JSON has no other use for one
      // there.
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsRecordLine(const std::string& line) {
  // These cheap checks reject most non-records before the UTF-8 scan and the parse run.
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') return false;
  if (!IsValidUtf8Text(line) || HasTextOutsideJson(line)) return false;
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // Nesting is capped at 64 levels, so a deeply nested line fails to parse instead of recursing
  // deeply.
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(line.data(), line.data() + line.size(), &root, &errors)) return false;
  if (!root.isObject()) return false;
  // "time" + 4 points just past the literal's last character, which ends the key range.
  const Json::Value* time = root.find("time", "time" + 4);
  const Json::Value* properties = root.find("properties", "properties" + 10);
  return IsText(root, "distinct_id") && IsText(root, "type") && IsText(root, "event") && time &&
         time->isNumeric() && properties && properties->isObject();
}

std::vector<std::string> ReadStagedRecords(const std::string& path, size_t keep_last) {
  std::deque<std::string> kept;
  // The file lies in the user's profile: never read through a link.
  std::wstring wide = Utf8ToWidePath(path);
  HANDLE file = wide.empty() ? INVALID_HANDLE_VALUE
                             : OpenProfileFile(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               OPEN_EXISTING);
  // A keep_last of 0 returns nothing, but the handle is still closed first.
  if (file == INVALID_HANDLE_VALUE || keep_last == 0) {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return {};
  }
  std::string line;
  bool too_long = false;
  auto finish_line = [&] {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (!too_long && IsRecordLine(line)) {
      kept.push_back(line);
      // The deque works as a sliding window: with keep_last 2 and valid lines A, B and C, it holds
      // B and C after C is added.
      if (kept.size() > keep_last) kept.pop_front();
    }
    line.clear();
    too_long = false;
  };
  std::vector<char> buffer(64 * 1024);
  DWORD got = 0;
  while (ReadFile(file, buffer.data(), DWORD(buffer.size()), &got, nullptr) && got > 0) {
    for (DWORD i = 0; i < got; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        finish_line();
      } else if (!too_long) {
        if (line.size() >= kMaxStagedLineBytes) {
          // Once a line reaches kMaxStagedLineBytes, its later bytes are dropped until the next
          // LF, and finish_line rejects it then because too_long is set.
          too_long = true;  // skipped up to its end, never held whole
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
  }
  // A last line with no trailing LF is still checked and kept.
  finish_line();
  CloseHandle(file);
  return std::vector<std::string>(kept.begin(), kept.end());
}

bool ReplaceStagingFile(const std::string& path, const std::vector<std::string>& records) {
  std::wstring target = Utf8ToWidePath(path);
  // Never replaced through a link in the profile's folders, and only with the
  // desktop user's rights.
  ScopedDesktopUser as_user;
  // An empty conversion result means the UTF-8 path could not be turned into a wide path.
  if (target.empty() || !IsLinkFreeProfilePath(target)) return false;
  // A name of our own that nothing can have prepared: CREATE_NEW never opens
  // an existing file or link.
  std::wstring temp = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                      std::to_wstring(GetCurrentThreadId()) + L".tmp";
  HANDLE file = OpenProfileFile(temp, GENERIC_WRITE, 0, CREATE_NEW);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteProfileFile(temp);  // left by a run of ours that died in between
    file = OpenProfileFile(temp, GENERIC_WRITE, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) return false;
  }
  bool ok = true;
  for (const std::string& record : records) {
    ok = ok && WriteAll(file, record.data(), record.size()) && WriteAll(file, "\r\n", 2);
  }
  // The flush comes first in the expression, so it runs even when a write has already failed.
  ok = FlushFileBuffers(file) && ok;
  CloseHandle(file);
  // The move is tried only when every write and the flush succeeded. MOVEFILE_WRITE_THROUGH makes
  // the call return only once the move is on disk.
  if (ok) ok = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  // On any failure the temporary file is removed and the target is left untouched.
  if (!ok) DeleteProfileFile(temp);
  return ok;
}

}  // namespace event_analytics
