// Decompression of a zlib stream (a deflate stream with its two-byte header
// and Adler-32 check), as PNG pictures carry their pixels. Any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {

enum class InflateResult {
  kOk,
  kBadHeader,    // not a zlib stream of the deflate method, or a preset dictionary
  kCorrupt,      // a block, a code or a distance the format does not allow
  kTruncated,    // the input ended before the stream did
  kTooLarge,     // the output would pass `limit`
  kBadChecksum,  // the Adler-32 of the output does not match
};

// Inflates the zlib stream `in` into `out` (replacing its contents). At most
// `limit` bytes are produced; the caller who knows the size passes it, and
// the output is then made once. Bytes after the stream's check are ignored.
InflateResult InflateZlib(const uint8_t* in, size_t size, size_t limit, std::vector<uint8_t>* out);

}  // namespace base
