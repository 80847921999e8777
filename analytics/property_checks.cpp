/*
 * Validates identifiers, names and property values before an event is built, and writes a message
 * through WriteError for each value it refuses. CheckProperties applies CheckKey to every key,
 * then the kind rules for "$time" and "$project". String values are checked one at a time as they
 * are set, through CheckStringValue and IsValidUtf8Text.
 */
#include "analytics/property_checks.h"

#include <stdio.h>
#include "analytics/object_node.h"

namespace event_analytics {

namespace {

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

void WriteError(const std::string& message) {
  fwrite(message.data(), 1, message.size(), stderr);
  // Flushed at once so the message appears even if the process ends soon after.
  fflush(stderr);
}

bool CheckId(const std::string& label, const std::string& value) {
  if (value.empty()) {
    WriteError("The " + label + " is empty.\n");
    return false;
  }
  if (value.size() > kMaxIdLength) {
    WriteError("The " + label + " is too long, max length is 255.\n");
    return false;
  }
  return true;
}

bool CheckKey(const std::string& label, const std::string& value) {
  // Examples: "$lib_version" passes; "9lives" fails on its first byte and "my-key" fails on the
  // "-".
  if (value.empty() || value.size() > kMaxKeyLength) {
    WriteError("The " + label + " is empty or too long, max length is 100");
    return false;
  }
  unsigned char first = static_cast<unsigned char>(value[0]);
  bool valid = IsLetter(first) || first == '$' || first == '_';
  // The loop stops at the first byte that is not allowed.
  for (size_t i = 1; valid && i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    valid = IsLetter(c) || IsDigit(c) || c == '$' || c == '_';
  }
  if (!valid) {
    WriteError("The " + label + " need to be a valid variable name.");
    return false;
  }
  return true;
}

bool CheckProperties(const PropertiesNode& properties) {
  for (const auto& entry : properties.entries()) {
    if (!CheckKey("Property Key", entry.first)) return false;
    // The kind rules apply only to these two keys; other keys take values of any kind.
    if (entry.first == "$time" && entry.second.kind() != utils::NodeValue::kDateTime) {
      WriteError("The property '$time' should be DateTime type.");
      return false;
    }
    if (entry.first == "$project" && entry.second.kind() != utils::NodeValue::kString) {
      WriteError("The property '$project' should be String type.");
      return false;
    }
  }
  return true;
}

bool CheckStringValue(const std::string& key, const std::string& value) {
  if (value.size() > kMaxStringValueLength) {
    WriteError("String property '" + key + "' is too long, value: " + value + "\n");
    return false;
  }
  if (!IsValidUtf8Text(value)) {
    WriteError("String property '" + key + "' is not valid UTF-8 string, value: " + value + "\n");
    return false;
  }
  return true;
}

bool IsValidUtf8Text(const std::string& text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // Example: NUL, escape (0x1B) and 0x7F are refused, while tab, line feed and carriage return
      // pass.
      if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))) return false;
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte
    // (this rules out overlong forms, surrogates and code points above U+10FFFF).
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // Example: "é" is C3 A9, so the length is 2 and A9 lies in range. C0, C1, bytes from F5 up and
    // lone continuation bytes never start a sequence and reach the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      length = 3;
    } else if (c == 0xED) {
      length = 3;
      // ED followed by A0 to BF would encode a surrogate, so the second byte must stop at 9F.
      high = 0x9F;
    } else if (c == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = 4;
    } else if (c == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused, for instance a lone E2 as the last
    // byte.
    if (n - i < length) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    // Bytes after the second only need to be continuation bytes.
    for (size_t k = 2; k < length; ++k) {
      if (!IsContinuation(static_cast<unsigned char>(text[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace event_analytics
