// Checks of identifiers, event names, property keys and values. Each failing
// check writes its message to standard error and returns false.
#pragma once
#include <stddef.h>
#include <string>

namespace event_analytics {

class PropertiesNode;

const size_t kMaxIdLength = 255;
const size_t kMaxKeyLength = 100;
const size_t kMaxStringValueLength = 8192;

// Length 1 to 255 bytes.
bool CheckId(const std::string& label, const std::string& value);
// Length 1 to 100 bytes, a letter, "$" or "_" first, then letters, digits,
// "$" and "_".
bool CheckKey(const std::string& label, const std::string& value);
// Every key a valid name; "$time" a date-time value, "$project" a string.
bool CheckProperties(const PropertiesNode& properties);
// The checks of a text property value.
bool CheckStringValue(const std::string& key, const std::string& value);

// Well-formed UTF-8 without control bytes other than tab, line feed and
// carriage return, and without 0x7F.
bool IsValidUtf8Text(const std::string& text);

// Writes a message to standard error as it is.
void WriteError(const std::string& message);

}  // namespace event_analytics
