// Where a 7z archive keeps its header, from its start and its end header.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/archive/archive_header.h"

namespace {

// Builds a 32-byte start header: six signature bytes, two version bytes, then the next-header
// offset at bytes 12 to 19 and its size at 20 to 27, each little-endian, with every other byte
// zero.
std::vector<uint8_t> StartHeader(uint64_t next_offset, uint64_t next_size) {
  std::vector<uint8_t> h = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  h.resize(32, 0);
  for (int i = 0; i < 8; ++i) {
    h[12 + i] = uint8_t(next_offset >> (8 * i));
    h[20 + i] = uint8_t(next_size >> (8 * i));
  }
  return h;
}

TEST(ArchiveHeader, PlaceFromTheStartAndTheEndHeader) {
  // The end header begins at 32 + next_offset. In the first case that is 32 + 1000 = 1032, and
  // 1032 + 40 = 1072 matches the size. A size of 1100 leaves bytes after it, a length of 80 runs
  // past 1072, and a length of 0 means there is no end header.
  struct Case {
    const char* name;
    std::vector<uint8_t> start;
    uint64_t size;
    bool valid;
    uint64_t endHeaderStart;
  } cases[] = {
      {"end header runs to the end", StartHeader(1000, 40), 1072, true, 1032},
      {"end header short of the end", StartHeader(1000, 40), 1100, false, 0},
      {"end header past the end", StartHeader(1000, 80), 1072, false, 0},
      {"no end header", StartHeader(1040, 0), 1072, false, 0},
      {"not an archive", std::vector<uint8_t>(32, 'x'), 1072, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveHeaderPlace place = LocateEndHeader(c.start.data(), c.size);
    EXPECT_EQ(place.valid, c.valid);
    if (c.valid) EXPECT_EQ(place.endHeaderStart, c.endHeaderStart);
  }
  uint64_t start = 0;
  const uint8_t plain[] = {0x01, 0x04};
  // A plain header begins at the end header itself, so the start is the given 5000.
  ASSERT_TRUE(HeaderRegionStart(plain, sizeof plain, 5000, &start));
  EXPECT_EQ(start, 5000u);
  // An encoded header names its packed bytes' place, after the 32-byte start.
  const uint8_t encoded[] = {0x17, 0x06, 0x81, 0x00, 0x01, 0x09, 0x20, 0x00};
  ASSERT_TRUE(HeaderRegionStart(encoded, sizeof encoded, 5000, &start));
  // 32 + 0x0100 = 288, which lies before the end header at 5000.
  EXPECT_EQ(start, 32u + 0x0100);
  const uint8_t beyond[] = {0x17, 0x06, 0xA0, 0x00, 0x01};
  EXPECT_FALSE(HeaderRegionStart(beyond, sizeof beyond, 5000, &start)) << "packed header past the end header";
  const uint8_t other[] = {0x05, 0x00};
  // A first byte that marks neither a plain nor an encoded header is refused.
  EXPECT_FALSE(HeaderRegionStart(other, sizeof other, 5000, &start));
}

}  // namespace
