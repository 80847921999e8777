/*
 * Decodes a zlib stream into a byte vector, never beyond a caller's size limit. InflateZlib checks
 * the two header bytes, then reads every block through one BitReader. Stored blocks go to Stored;
 * coded blocks go to Fixed or Dynamic, which build the Huffman tables and hand them to Codes. All
 * bytes go through Output, which grows the vector and refuses to pass the limit. After the last
 * block the Adler-32 trailer is compared with the output. On any failure the vector is left empty.
 */
#include "base/inflate.h"

#include <algorithm>
#include <cstring>

namespace base {
namespace {

const int kMaxBits = 15;
// Codes up to this length are found with one table look-up; longer ones
// (rare: the skin's pictures have none) bit by bit.
const int kFastBits = 10;

// Length symbols 257 and up index these two tables: the base plus that many extra bits gives the
// match length. For symbol 265, the base 11 plus one bit gives 11 or 12.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0 to 29 work the same way: symbol 4 is 5 plus one bit, so 5 or 6.
const uint16_t kDistanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic header sends the code-length code's own lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Input bits, first bit of each byte first. Past the end it reads zeros and
// counts them, so a stream cut short is told apart from a corrupt one.
struct BitReader {
  const uint8_t* p;
  const uint8_t* end;
  uint32_t buffer = 0;
  int count = 0;
  int padded = 0;

  void Fill() {
    // Tops the buffer up a byte at a time until it holds 25 to 32 bits. That is enough for any
    // single Get of up to 16 bits or for one whole code.
    while (count <= 24) {
      uint32_t byte = 0;
      if (p < end)
        byte = *p++;
      else
        ++padded;
      buffer |= byte << count;
      count += 8;
    }
  }
  uint32_t Get(int n) {
    if (n == 0) return 0;
    if (count < n) Fill();
    uint32_t v = buffer & ((1u << n) - 1);
    buffer >>= n;
    count -= n;
    return v;
  }
  void Drop(int n) {
    buffer >>= n;
    count -= n;
  }
  // Bits arrive in whole bytes, so count modulo 8 is what remains of the current byte: with 13
  // bits held, 5 are dropped.
  void ToByteBoundary() { Drop(count & 7); }
  // Some bits read were past the input's end.
  bool Overrun() const { return padded * 8 > count; }
};

// A canonical Huffman code.
struct Huffman {
  uint16_t fast[1 << kFastBits];  // (length << 9) | symbol, by the next bits; 0 for a longer code
  uint16_t count[kMaxBits + 1];   // codes of each length
  uint16_t symbol[288];           // symbols in code order

  // False for lengths that over-subscribe the code space. An incomplete
  // code is allowed: a code never assigned is refused when it is read.
  bool Build(const uint8_t* lengths, int n) {
    std::memset(count, 0, sizeof(count));
    std::memset(fast, 0, sizeof(fast));
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    // Length zero marks an unused symbol and takes no code space.
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // Each step doubles the codes still free and spends those of this length. Lengths 1, 1, 1
      // leave 2 - 3 = -1 and are refused.
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    uint16_t offset[kMaxBits + 1];
    uint16_t next[kMaxBits + 1];
    offset[1] = 0;
    next[1] = 0;
    // Canonical codes: the first code of each length follows the last code of the previous length,
    // shifted left by one.
    for (int len = 1; len < kMaxBits; ++len) {
      offset[len + 1] = uint16_t(offset[len] + count[len]);
      next[len + 1] = uint16_t((next[len] + count[len]) << 1);
    }
    for (int i = 0; i < n; ++i) {
      const int len = lengths[i];
      if (!len) continue;
      symbol[offset[len]++] = uint16_t(i);
      const int code = next[len]++;
      if (len > kFastBits) continue;
      // Codes are sent first bit first, so the table is indexed by the
      // code's bits reversed.
      int reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
      // Every slot whose low len bits equal the reversed code gets the entry: a 7-bit code fills 8
      // slots, 128 apart.
      for (int at = reversed; at < (1 << kFastBits); at += 1 << len) fast[at] = uint16_t((len << 9) | i);
    }
    return true;
  }

  // The next symbol, or -1 for a code the table does not assign.
  int Decode(BitReader& in) const {
    if (in.count < kMaxBits) in.Fill();
    const uint16_t entry = fast[in.buffer & ((1u << kFastBits) - 1)];
    if (entry) {
      in.Drop(entry >> 9);
      return entry & 511;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= int(in.buffer & 1);
      in.Drop(1);
      const int c = count[len];
      if (code - c < first) return symbol[index + (code - first)];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return -1;
  }
};

// The output, grown as needed up to the caller's limit.
class Output {
 public:
  Output(std::vector<uint8_t>* bytes, size_t limit) : bytes_(bytes), limit_(limit) {
    bytes_->clear();
    // Starts at 1 MiB or the limit, whichever is smaller, and grows by doubling.
    bytes_->resize(std::min<size_t>(limit, size_t(1) << 20));
  }
  bool Room(size_t n) {
    // Written as a subtraction so that a huge n cannot wrap size_ + n past the limit.
    if (n > limit_ - size_) return false;
    if (size_ + n > bytes_->size()) bytes_->resize(std::min(limit_, std::max(size_ + n, bytes_->size() * 2)));
    return true;
  }
  void Put(uint8_t b) { (*bytes_)[size_++] = b; }
  // Copies `n` bytes from `distance` back; they may overlap the copy itself.
  void Repeat(size_t distance, size_t n) {
    uint8_t* d = bytes_->data() + size_;
    const uint8_t* s = d - distance;
    // Copies byte by byte so an overlapping copy repeats itself: distance 1 with length 4 writes
    // the last byte four times.
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    size_ += n;
  }
  size_t size() const { return size_; }
  void Finish() { bytes_->resize(size_); }

 private:
  std::vector<uint8_t>* bytes_;
  size_t limit_;
  size_t size_ = 0;
};

InflateResult Stored(BitReader& in, Output& out) {
  in.ToByteBoundary();
  const uint32_t len = in.Get(16);
  const uint32_t nlen = in.Get(16);
  if (in.Overrun()) return InflateResult::kTruncated;
  // The second length must be the bitwise complement of the first: a length of 5 needs 0xFFFA.
  if ((len ^ 0xFFFF) != nlen) return InflateResult::kCorrupt;
  if (!out.Room(len)) return InflateResult::kTooLarge;
  for (uint32_t i = 0; i < len; ++i) out.Put(uint8_t(in.Get(8)));
  return in.Overrun() ? InflateResult::kTruncated : InflateResult::kOk;
}

InflateResult Codes(BitReader& in, Output& out, const Huffman& literals, const Huffman& distances) {
  for (;;) {
    int symbol = literals.Decode(in);
    if (in.Overrun()) return InflateResult::kTruncated;
    if (symbol < 0) return InflateResult::kCorrupt;
    if (symbol < 256) {
      if (!out.Room(1)) return InflateResult::kTooLarge;
      out.Put(uint8_t(symbol));
      continue;
    }
    if (symbol == 256) return InflateResult::kOk;
    symbol -= 257;
    // Symbols 286 and 287 can be coded but have no length.
    if (symbol >= 29) return InflateResult::kCorrupt;
    const size_t length = kLengthBase[symbol] + in.Get(kLengthExtra[symbol]);
    const int d = distances.Decode(in);
    // Distance symbols 30 and 31 likewise have no base. A failed decode counts as truncated when
    // the bits ran out, and as corrupt otherwise.
    if (d < 0 || d >= 30) return in.Overrun() ? InflateResult::kTruncated : InflateResult::kCorrupt;
    const size_t distance = kDistanceBase[d] + in.Get(kDistanceExtra[d]);
    if (in.Overrun()) return InflateResult::kTruncated;
    // A match cannot reach back before the first output byte.
    if (distance > out.size()) return InflateResult::kCorrupt;
    if (!out.Room(length)) return InflateResult::kTooLarge;
    out.Repeat(distance, length);
  }
}

InflateResult Fixed(BitReader& in, Output& out) {
  uint8_t lengths[288];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  Huffman literals, distances;
  // The fixed literal lengths fill the code space exactly (144/256 + 112/512 + 24/128 + 8/256 =
  // 1), so Build cannot refuse them. The thirty 5-bit distance codes leave two codes unassigned.
  literals.Build(lengths, 288);
  std::fill(lengths, lengths + 30, 5);
  distances.Build(lengths, 30);
  return Codes(in, out, literals, distances);
}

InflateResult Dynamic(BitReader& in, Output& out) {
  const int nlen = int(in.Get(5)) + 257;
  const int ndist = int(in.Get(5)) + 1;
  const int ncode = int(in.Get(4)) + 4;
  if (nlen > 286 || ndist > 30) return InflateResult::kCorrupt;
  uint8_t lengths[286 + 30] = {};
  // Up to 19 three-bit lengths arrive in kCodeLengthOrder; the lengths not sent stay zero from the
  // initialiser.
  for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = uint8_t(in.Get(3));
  if (in.Overrun()) return InflateResult::kTruncated;
  Huffman lengthCode;
  if (!lengthCode.Build(lengths, 19)) return InflateResult::kCorrupt;
  std::memset(lengths, 0, sizeof(lengths));
  int index = 0;
  while (index < nlen + ndist) {
    const int symbol = lengthCode.Decode(in);
    if (in.Overrun()) return InflateResult::kTruncated;
    if (symbol < 0) return InflateResult::kCorrupt;
    if (symbol < 16) {
      lengths[index++] = uint8_t(symbol);
      continue;
    }
    uint8_t value = 0;
    int repeat;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length, so it cannot come first.
      if (index == 0) return InflateResult::kCorrupt;
      value = lengths[index - 1];
      repeat = 3 + int(in.Get(2));
    } else if (symbol == 17) {
      repeat = 3 + int(in.Get(3));
    } else {
      repeat = 11 + int(in.Get(7));
    }
    // A run may cross from the literal lengths into the distance lengths, but not past the end of
    // both.
    if (index + repeat > nlen + ndist) return InflateResult::kCorrupt;
    while (repeat--) lengths[index++] = value;
  }
  if (lengths[256] == 0) return InflateResult::kCorrupt;  // no end of block
  Huffman literals, distances;
  if (!literals.Build(lengths, nlen) || !distances.Build(lengths + nlen, ndist)) return InflateResult::kCorrupt;
  return Codes(in, out, literals, distances);
}

uint32_t Adler32(const uint8_t* p, size_t n) {
  uint32_t a = 1, b = 0;
  while (n) {
    // The largest run whose sums cannot overflow before the reduction.
    size_t run = std::min<size_t>(n, 5552);
    n -= run;
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

}  // namespace

InflateResult InflateZlib(const uint8_t* in, size_t size, size_t limit, std::vector<uint8_t>* out) {
  out->clear();
  if (size < 2) return InflateResult::kTruncated;
  const unsigned cmf = in[0], flg = in[1];
  // Requires method 8, a window of at most 32 KiB, a 16-bit header that is a multiple of 31, and
  // no preset dictionary. For example, 0x78 0x9C gives 30876 = 31 × 996.
  if ((cmf & 15) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20))
    return InflateResult::kBadHeader;
  BitReader bits{in + 2, in + size};
  Output output(out, limit);
  bool last = false;
  while (!last) {
    // Each block starts with its last-block bit and a 2-bit type; type 3 is refused.
    last = bits.Get(1) != 0;
    const uint32_t type = bits.Get(2);
    InflateResult r;
    if (type == 0)
      r = Stored(bits, output);
    else if (type == 1)
      r = Fixed(bits, output);
    else if (type == 2)
      r = Dynamic(bits, output);
    else
      r = bits.Overrun() ? InflateResult::kTruncated : InflateResult::kCorrupt;
    if (r != InflateResult::kOk) {
      out->clear();
      return r;
    }
  }
  // The four checksum bytes follow on a byte boundary, high byte first.
  bits.ToByteBoundary();
  uint32_t check = 0;
  for (int i = 0; i < 4; ++i) check = (check << 8) | bits.Get(8);
  if (bits.Overrun()) {
    out->clear();
    return InflateResult::kTruncated;
  }
  // Trims the vector to the bytes written, before the checksum runs over it.
  output.Finish();
  if (Adler32(out->data(), out->size()) != check) {
    out->clear();
    return InflateResult::kBadChecksum;
  }
  return InflateResult::kOk;
}

}  // namespace base
