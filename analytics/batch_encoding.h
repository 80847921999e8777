// Encodings of an upload: gzip, Base64 and percent-encoding of the form body.
#pragma once
#include <string>

namespace event_analytics {

// gzip member of `data`, deflate level 9. False (with a message on standard
// error) when the compressor fails.
bool GzipCompress(const std::string& data, std::string* out);

// RFC 4648 alphabet, the last group padded with "=".
std::string Base64Encode(const std::string& data);

// Letters, digits, "-", ".", "_" and "~" stay; every other byte becomes "%XX"
// with upper-case hexadecimal digits.
std::string PercentEncode(const std::string& data);

// "data_list=" + percent-encoded Base64 of the gzip of `batch_text` + "&gzip=1".
bool BuildUploadBody(const std::string& batch_text, std::string* body);

}  // namespace event_analytics
