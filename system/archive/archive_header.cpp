/*
 * Finds where a 7z archive's header bytes lie from bytes the caller already read, without any I/O.
 * LocateEndHeader checks the signature and the offset and length fields of the 32-byte start
 * header and places the end header. HeaderRegionStart then reads the end header's first bytes and
 * returns either its own start or the start of the packed header that an encoded header names.
 */
#include "system/archive/archive_header.h"

#include <string.h>

namespace {

const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
const uint8_t kIdHeader = 0x01;
const uint8_t kIdEncodedHeader = 0x17;
const uint8_t kIdPackInfo = 0x06;

// Little-endian: p[7] is the most significant byte.
uint64_t ReadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A number as the archive's headers write it: the first byte's high bits
// say how many bytes follow.
bool ReadNumber(const uint8_t* data, size_t length, size_t* at, uint64_t* value) {
  if (*at >= length) return false;
  const uint8_t first = data[(*at)++];
  uint8_t mask = 0x80;
  *value = 0;
  // For example, 0x85 0x34 reads as 0x34 from the following byte, then (0x85 & 0x3F) << 8, giving
  // 0x0534.
  for (int i = 0; i < 8; ++i) {
    if ((first & mask) == 0) {
      *value |= uint64_t(first & (mask - 1)) << (8 * i);
      return true;
    }
    if (*at >= length) return false;
    *value |= uint64_t(data[(*at)++]) << (8 * i);
    mask >>= 1;
  }
  // With all eight high bits set, eight bytes follow and form the full 64-bit value.
  return true;
}

}  // namespace

ArchiveHeaderPlace LocateEndHeader(const uint8_t* first32, uint64_t size) {
  ArchiveHeaderPlace place;
  if (size < 32 || memcmp(first32, kSignature, sizeof kSignature) != 0) return place;
  const uint64_t offset = ReadLe64(first32 + 12);
  const uint64_t length = ReadLe64(first32 + 20);
  // The end header must run exactly to the archive's end, past its start.
  if (offset > size - 32 || length == 0 || length != size - 32 - offset) return place;
  place.valid = true;
  place.endHeaderStart = 32 + offset;
  return place;
}

bool HeaderRegionStart(const uint8_t* end_header, size_t length, uint64_t end_header_start, uint64_t* start) {
  if (length == 0) return false;
  if (end_header[0] == kIdHeader) {
    *start = end_header_start;
    return true;
  }
  if (end_header[0] != kIdEncodedHeader || length < 2 || end_header[1] != kIdPackInfo) return false;
  size_t at = 2;
  uint64_t pack_pos = 0;
  if (!ReadNumber(end_header, length, &at, &pack_pos)) return false;
  // pack_pos counts from byte 32 and must not pass the end header's own start.
  if (pack_pos > end_header_start - 32) return false;
  *start = 32 + pack_pos;
  return true;
}
