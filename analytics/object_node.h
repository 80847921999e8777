// Property values of analytics events: an ordered map from key to value,
// written out as compact JSON.
#pragma once
#include <stdint.h>
#include <map>
#include <memory>
#include <string>

namespace event_analytics {
namespace utils {

class ObjectNode;

// A point in time given by the caller: seconds since 1970-01-01 00:00 UTC
// and the milliseconds within that second.
struct DateTime {
  int64_t seconds = 0;
  int milliseconds = 0;
};

class NodeValue {
 public:
  enum Kind { kString, kNumber, kBool, kDateTime, kObject };

  static NodeValue String(const std::string& text);
  static NodeValue Number(int64_t number);
  static NodeValue Bool(bool flag);
  static NodeValue Time(const DateTime& time);
  static NodeValue Object(const ObjectNode& object);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t number() const { return number_; }
  bool flag() const { return number_ != 0; }
  const DateTime& date_time() const { return time_; }
  // Null unless kind() is kObject.
  const ObjectNode* object() const { return object_.get(); }

 private:
  Kind kind_ = kNumber;
  std::string text_;
  int64_t number_ = 0;
  DateTime time_;
  // Nested objects are never changed through their parent, so copies of a
  // node may share them.
  std::shared_ptr<const ObjectNode> object_;
};

// Keys are kept in byte-wise ascending order, which is also the output order.
// A plain value: copying a node copies its whole content.
class ObjectNode {
 public:
  typedef std::map<std::string, NodeValue> Entries;

  ObjectNode() = default;
  ObjectNode(const ObjectNode&) = default;
  ObjectNode& operator=(const ObjectNode&) = default;
  virtual ~ObjectNode() = default;

  // Sets a text value after checking it: at most 8192 bytes and well-formed
  // UTF-8. A refused value is reported on standard error and not set.
  bool SetString(const std::string& key, const std::string& value);
  // Sets a text value as it is; for values the client composes itself.
  void SetRawString(const std::string& key, const std::string& value);
  void SetNumber(const std::string& key, int64_t value);
  void SetBool(const std::string& key, bool value);
  void SetDateTime(const std::string& key, const DateTime& value);
  virtual void SetObject(const std::string& key, const ObjectNode& value);

  // Sets every entry of `other` over this node (its values win).
  void Merge(const ObjectNode& other);
  bool Remove(const std::string& key);
  // Null when the key is absent.
  const NodeValue* Find(const std::string& key) const;

  const Entries& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }

  // Compact JSON; keys are written verbatim, string values escaped.
  std::string ToJson() const;
  void AppendJson(std::string* out) const;

 private:
  Entries entries_;
};

// Writes `text` as a JSON string (with its quotes): only backspace, tab, line
// feed, form feed, carriage return, double quote and backslash are escaped.
void AppendJsonString(const std::string& text, std::string* out);

}  // namespace utils

// Event properties: like an object node, but never holds nested objects.
class PropertiesNode : public utils::ObjectNode {
 public:
  void SetObject(const std::string& key, const utils::ObjectNode& value) override;
};

}  // namespace event_analytics
