// An archive that is read while it still arrives: reads name their offset
// and wait until those bytes are there. The feed decides where the bytes
// come from (the arriving file, or what it keeps in memory).
#pragma once
extern "C" {
#include "7zTypes.h"
}

class CArchiveFeed {
 public:
  virtual ~CArchiveFeed() = default;
  // Blocks until [offset, offset + size) is in, then copies it; SZ_OK with
  // *got < size only at the archive's end. An error ends the extraction
  // (the feed was cancelled, or its file failed).
  virtual SRes ReadAt(UInt64 offset, Byte* data, size_t size, size_t* got) = 0;
  virtual UInt64 Size() const = 0;
};
