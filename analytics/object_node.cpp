/*
 * Implements the value and object nodes that hold event properties and writes them as compact
 * JSON. NodeValue is a tagged value built only through its factory functions. ObjectNode keeps
 * these values in a std::map, so setting a key again replaces its value and the output follows the
 * byte order of the keys. AppendJson recurses into nested objects, which a NodeValue holds through
 * a shared pointer to const. PropertiesNode overrides SetObject to drop nested objects, while the
 * base class keeps them.
 */
#include "analytics/object_node.h"

#include <stdio.h>
#include <time.h>
#include "analytics/property_checks.h"

namespace event_analytics {
namespace utils {

NodeValue NodeValue::String(const std::string& text) {
  NodeValue v;
  v.kind_ = kString;
  v.text_ = text;
  return v;
}

NodeValue NodeValue::Number(int64_t number) {
  NodeValue v;
  v.kind_ = kNumber;
  v.number_ = number;
  return v;
}

NodeValue NodeValue::Bool(bool flag) {
  NodeValue v;
  v.kind_ = kBool;
  // Kept in number_ as 1 or 0; flag() reads any non-zero value back as true.
  v.number_ = flag ? 1 : 0;
  return v;
}

NodeValue NodeValue::Time(const DateTime& time) {
  NodeValue v;
  v.kind_ = kDateTime;
  v.time_ = time;
  return v;
}

NodeValue NodeValue::Object(const ObjectNode& object) {
  NodeValue v;
  v.kind_ = kObject;
  // Stored as a plain object node, whatever kind of node was given.
  v.object_ = std::make_shared<const ObjectNode>(object);
  return v;
}

bool ObjectNode::SetString(const std::string& key, const std::string& value) {
  // A refused value leaves any earlier value for the key in place.
  if (!CheckStringValue(key, value)) return false;
  entries_[key] = NodeValue::String(value);
  return true;
}

void ObjectNode::SetRawString(const std::string& key, const std::string& value) {
  entries_[key] = NodeValue::String(value);
}

void ObjectNode::SetNumber(const std::string& key, int64_t value) {
  entries_[key] = NodeValue::Number(value);
}

void ObjectNode::SetBool(const std::string& key, bool value) { entries_[key] = NodeValue::Bool(value); }

void ObjectNode::SetDateTime(const std::string& key, const DateTime& value) {
  entries_[key] = NodeValue::Time(value);
}

void ObjectNode::SetObject(const std::string& key, const ObjectNode& value) {
  entries_[key] = NodeValue::Object(value);
}

void ObjectNode::Merge(const ObjectNode& other) {
  // Values of other replace those under the same key; keys found only in this node remain.
  for (const auto& entry : other.entries_) entries_[entry.first] = entry.second;
}

// True only when the key was present.
bool ObjectNode::Remove(const std::string& key) { return entries_.erase(key) != 0; }

const NodeValue* ObjectNode::Find(const std::string& key) const {
  auto it = entries_.find(key);
  // The pointer stays valid until the key is erased or the node destroyed; a later Set of the same
  // key changes the value it points to.
  return it == entries_.end() ? nullptr : &it->second;
}

std::string ObjectNode::ToJson() const {
  std::string out;
  AppendJson(&out);
  return out;
}

namespace {

// A date-time that is not the event time is written as local time text.
void AppendDateTime(const DateTime& t, std::string* out) {
  // Converted to the machine's local time; when _localtime64_s refuses the value, text stays empty
  // and an empty JSON string is written.
  __time64_t seconds = t.seconds;
  struct tm parts = {};
  char text[64] = "";
  if (_localtime64_s(&parts, &seconds) == 0) {
    snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
             parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
             t.milliseconds);
  }
  AppendJsonString(text, out);
}

}  // namespace

void ObjectNode::AppendJson(std::string* out) const {
  out->push_back('{');
  bool first = true;
  for (const auto& entry : entries_) {
    // A comma goes before every entry but the first, so an empty node is written as {}.
    if (!first) out->push_back(',');
    first = false;
    out->push_back('"');
    // Keys are not escaped; CheckKey limits property keys to letters, digits, "$" and "_", which
    // need no escaping.
    out->append(entry.first);
    out->append("\":");
    const NodeValue& v = entry.second;
    switch (v.kind()) {
      case NodeValue::kString:
        AppendJsonString(v.text(), out);
        break;
      case NodeValue::kNumber:
        out->append(std::to_string(static_cast<long long>(v.number())));
        break;
      case NodeValue::kBool:
        out->append(v.flag() ? "true" : "false");
        break;
      case NodeValue::kDateTime:
        AppendDateTime(v.date_time(), out);
        break;
      case NodeValue::kObject:
        v.object()->AppendJson(out);
        break;
    }
  }
  out->push_back('}');
}

void AppendJsonString(const std::string& text, std::string* out) {
  // Reserves for the case without escapes; each escape adds one more byte.
  out->reserve(out->size() + text.size() + 2);
  out->push_back('"');
  for (char c : text) {
    switch (c) {
      case '\b': out->append("\\b"); break;
      case '\t': out->append("\\t"); break;
      case '\n': out->append("\\n"); break;
      case '\f': out->append("\\f"); break;
      case '\r': out->append("\\r"); break;
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      default: out->push_back(c); break;
    }
  }
  out->push_back('"');
}

}  // namespace utils

// Called in place of the base SetObject whenever the node is a PropertiesNode, even through an
// ObjectNode reference, so the entry is never set.
void PropertiesNode::SetObject(const std::string&, const utils::ObjectNode&) {
  // Event properties never hold nested objects.
}

}  // namespace event_analytics
