/*
 * Tests InflateZlib on four fixed zlib streams, one for each kind of deflate block, each paired
 * with its expected text. Each stream must decode with both an exact size limit and an unbounded
 * one. Every cut of a stream from two bytes up must be reported as truncated. Headers, checksums,
 * data and limits that are wrong must each give their own result. In every failure case the output
 * vector is left empty.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/inflate.h"

namespace {

using base::InflateResult;
using base::InflateZlib;

// Reads two hex digits at a time, so "0a1f" gives {0x0A, 0x1F}; a trailing odd digit is dropped.
std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// What the streams below hold. Made by zlib 1.2 (the format's reference
// encoder): a stored block, a block of fixed codes, a block of codes made
// for the text, and one whose letters' counts are the powers of two, which
// makes codes 11 bits long (longer than the decoder's one-look table).
std::string StoredText() { return "stored block, no compression at all"; }
std::string FixedText() { return "abcabcabcabc fixed codes with a match abcabcabc"; }
std::string LinesText() {
  std::string s;
  // Numbering by i % 37 repeats whole lines, which gives the encoder long matches to copy.
  for (int i = 0; i < 200; ++i) s += "line " + std::to_string(i % 37) + " of a text that repeats itself with small changes\n";
  return s;
}
std::string SkewedText() {
  std::string s;
  // The total length is 1 + 2 + ... + 1024 = 2047 characters.
  for (int i = 0; i < 11; ++i) s.append(size_t(1) << i, char('A' + i));
  return s;
}

const char kStored[] =
    "7801012300dcff73746f72656420626c6f636b2c206e6f20636f6d7072657373696f6e20617420616c6cec6a0d06";
const char kFixed[] =
    "78014b4c4a4e842185b4cc8ad41485e4fc94d46285f2cc920c854485dcc49264200d5302009c8d1113";
const char kLines[] =
    "78daedd6c14d03311046e13b554c09cc384028c7420ebb9209116b09ca4769e11da357c07ff2d3f89bfb75c4737c5fa2c71a"
    "7f2bd6d657fc8cdbe8eb887d1d635ee2775f5b1c5f7dcef8d8faf5731c4ff3be4bb82bb86b707782bb17b87b85bb37b83bc3"
    "dd3b7d771c0c2d266932499b491a4dd26a926693b49ba4e1242da76839856f0d2da7683945cb295a4ed1728a9653b49ca2e5"
    "345a4ea3e534fc4dd1721a2da7d1721a2d47324806c92019248364900c9241324806c92019248364900c9241324806c92019"
    "248364900c9241324806c92019248364900c9241324806c9f05864f8078987b861";
const char kSkewed[] =
    "780105c1816124c9110431dbf4c79dae0cf8ef8f80fffdf7dfbf7ffffefdfdfdfdfdfdfdfdfd7ebfdfeff7fbfd7ebfdfeff7"
    "fb7ddff77ddff77ddff77ddff77ddff77ddff77ddff77ddff7bdf7de7befbdf7de7befbdf7de7befbdf7de7befbdf7de7bef"
    "bdf7de7befbdf7de7befbdf7de7befdddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd"
    "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddd6ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb6"
    "6ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddb"
    "b66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb66ddbb655555555555555555555555555555555555555555555555555"
    "5555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "5555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "5555550100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000fc1f6c204fe0";

// Pairs a label for SCOPED_TRACE with the stream's hex and the text it must decode to.
struct Stream {
  const char* what;
  const char* hex;
  std::string text;
};

std::vector<Stream> Streams() {
  return {{"stored block", kStored, StoredText()},
          {"fixed codes", kFixed, FixedText()},
          {"codes made for the text", kLines, LinesText()},
          {"codes longer than the table", kSkewed, SkewedText()}};
}

TEST(InflateTest, EveryKindOfBlockGivesBackTheText) {
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.what);
    const std::vector<uint8_t> in = FromHex(s.hex);
    std::vector<uint8_t> out;
    // A limit equal to the exact size must be accepted; the case with a limit of size - 1 below
    // shows the bound is inclusive.
    ASSERT_EQ(InflateResult::kOk, InflateZlib(in.data(), in.size(), s.text.size(), &out));
    EXPECT_EQ(Bytes(s.text), out);
    // An unknown size: the output grows.
    ASSERT_EQ(InflateResult::kOk, InflateZlib(in.data(), in.size(), size_t(-1), &out));
    EXPECT_EQ(Bytes(s.text), out);
  }
}

TEST(InflateTest, AStreamCutShortAnywhereIsTruncatedAndNeverRead) {
  for (const Stream& s : Streams()) {
    SCOPED_TRACE(s.what);
    const std::vector<uint8_t> in = FromHex(s.hex);
    for (size_t n = 2; n < in.size(); ++n) {
      // A copy of exactly n bytes, so that reading past it is a fault the
      // system reports, not a quiet read of the rest.
      std::vector<uint8_t> cut(in.begin(), in.begin() + n);
      // Starts non-empty, so the empty check below proves the failed call cleared it.
      std::vector<uint8_t> out(3, 1);
      EXPECT_EQ(InflateResult::kTruncated, InflateZlib(cut.data(), cut.size(), s.text.size(), &out)) << n << " bytes";
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(InflateTest, BrokenStreamsAreRefusedWithTheirCause) {
  const std::vector<uint8_t> lines = FromHex(kLines);
  const size_t size = LinesText().size();
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    size_t limit;
    InflateResult expected;
  };
  std::vector<uint8_t> badMethod = lines;
  badMethod[0] = 0x79;  // method 9
  // (0x79 × 256) % 31 is 7, so this byte is 24 and 0x7918 = 31000 = 31 × 1000; the check bits pass
  // and only the method is wrong.
  badMethod[1] = uint8_t(31 - (0x79 * 256) % 31);
  std::vector<uint8_t> badCheckBits = lines;
  // Flipping the low bit makes the two header bytes no longer a multiple of 31.
  badCheckBits[1] ^= 1;
  // 0x78BB is 30907 = 31 × 997, so the check bits pass and the refusal must come from the
  // dictionary flag.
  std::vector<uint8_t> dictionary = {0x78, 0xBB, 0, 0, 0, 1, 3, 0};
  std::vector<uint8_t> badAdler = lines;
  // The Adler-32 is stored last in a zlib stream, so this byte belongs to the check, not to the
  // data.
  badAdler[lines.size() - 1] ^= 0x40;  // the check's last byte
  std::vector<uint8_t> badData = lines;
  // This flip still decodes, but to other bytes, so it is caught only by the checksum.
  badData[lines.size() / 2] ^= 0x10;
  // Fixed codes: the block's first symbol is a copy (length 3, distance 1)
  // when nothing has been written yet.
  std::vector<uint8_t> copyBeforeStart = {0x78, 0x01, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  // Block type 3 does not exist.
  std::vector<uint8_t> reservedType = {0x78, 0x01, 0x07, 0x00};
  // A stored block whose length and its complement disagree.
  std::vector<uint8_t> storedLength = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFE, 'a', 'b', 'c', 'd', 'e'};
  Case cases[] = {
      {"another method than deflate", badMethod, size, InflateResult::kBadHeader},
      {"header check bits wrong", badCheckBits, size, InflateResult::kBadHeader},
      {"a preset dictionary", dictionary, size, InflateResult::kBadHeader},
      {"Adler-32 of other bytes", badAdler, size, InflateResult::kBadChecksum},
      {"one bit flipped in the codes", badData, size, InflateResult::kBadChecksum},
      {"a copy from before the start", copyBeforeStart, size, InflateResult::kCorrupt},
      {"the reserved block type", reservedType, size, InflateResult::kCorrupt},
      {"stored length and complement differ", storedLength, size, InflateResult::kCorrupt},
      {"more than the limit", lines, size - 1, InflateResult::kTooLarge},
      {"a limit of nothing", lines, 0, InflateResult::kTooLarge},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(c.expected, InflateZlib(c.in.data(), c.in.size(), c.limit, &out)) << c.what;
    // Every refusal, whatever its cause, must leave the output empty.
    EXPECT_TRUE(out.empty()) << c.what;
  }
}

}  // namespace
