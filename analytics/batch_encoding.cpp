/*
 * Turns a batch of record text into the form body of an upload. The text is gzip-compressed, the
 * compressed bytes are Base64-encoded, and the Base64 text is percent-encoded so that its "+", "/"
 * and "=" survive inside a form field.
 */
#include "analytics/batch_encoding.h"

#include <zlib.h>
#include "analytics/property_checks.h"

namespace event_analytics {

namespace {
const size_t kChunkSize = 32 * 1024;
}

bool GzipCompress(const std::string& data, std::string* out) {
  out->clear();
  // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream = {};
  // Window bits 31: a deflate window of 2^15 inside a gzip wrapper.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    WriteError("deflateInit2 failed while compressing.\n");
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string chunk(kChunkSize, '\0');
  int state;
  // One finishing pass; output larger than one chunk is collected chunk by
  // chunk, so a batch of long records still compresses completely.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
    stream.avail_out = static_cast<uInt>(chunk.size());
    // Z_OK means the chunk filled before the stream ended, so the loop runs again; Z_STREAM_END
    // comes after the last bytes were written.
    state = deflate(&stream, Z_FINISH);
    out->append(chunk.data(), chunk.size() - stream.avail_out);
  } while (state == Z_OK);
  // Any other state, such as Z_BUF_ERROR, counts as failure, and the partial output is discarded.
  if (state != Z_STREAM_END) {
    WriteError("Exception during zlib compression: (" + std::to_string(state) + ") " +
               (stream.msg ? stream.msg : "") + "\n");
    deflateEnd(&stream);
    out->clear();
    return false;
  }
  deflateEnd(&stream);
  return true;
}

std::string Base64Encode(const std::string& data) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  const size_t n = data.size();
  for (; i + 3 <= n; i += 3) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8 |
                 (unsigned char)data[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // Example: the single byte "M" gives indices 19 and 16, so the output is "TQ==".
  if (n - i == 1) {
    unsigned v = (unsigned char)data[i] << 16;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.append("==");
  } else if (n - i == 2) {
    unsigned v = (unsigned char)data[i] << 16 | (unsigned char)data[i + 1] << 8;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(kAlphabet[v >> 6 & 63]);
    out.push_back('=');
  }
  return out;
}

std::string PercentEncode(const std::string& data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 3);
  for (char ch : data) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Example: "+" becomes "%2B" and "=" becomes "%3D", so Base64 padding "==" is sent as
    // "%3D%3D".
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

bool BuildUploadBody(const std::string& batch_text, std::string* body) {
  std::string compressed;
  // On a compression failure body is left unchanged.
  if (!GzipCompress(batch_text, &compressed)) return false;
  *body = "data_list=" + PercentEncode(Base64Encode(compressed)) + "&gzip=1";
  return true;
}

}  // namespace event_analytics
