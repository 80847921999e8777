// Where a 7z archive keeps its header: the start header (the first 32 bytes)
// names the end header, which is the header itself or names the packed
// header before it. Pure functions over bytes already read.
#pragma once
#include <cstddef>
#include <cstdint>

// Where the header of a 7z archive of `size` bytes lies, from its first 32
// bytes, and, once the end header is known, where the region that holds
// every header byte begins. Pure, for tests.
struct ArchiveHeaderPlace {
  bool valid = false;
  uint64_t endHeaderStart = 0;  // the end header; it must run to the archive's end
};
ArchiveHeaderPlace LocateEndHeader(const uint8_t* first32, uint64_t size);
// The start of the header region: the end header itself, or the packed
// header it names. False when the end header is neither.
bool HeaderRegionStart(const uint8_t* end_header, size_t length, uint64_t end_header_start, uint64_t* start);
