/*
 * Reads a range of the archive at an explicit offset, from the feed when one is set and otherwise
 * through ReadFile calls that name their offset in an OVERLAPPED structure.
 */
#include "system/archive/byte_source.h"

#include <windows.h>

SRes ReadAt(CArchiveFile* file, UInt64 offset, Byte* data, size_t size, size_t* got) {
  *got = 0;
  if (file->feed) return file->feed->ReadAt(offset, data, size, got);
  while (size != 0) {
    // Each call reads at most 4 MiB.
    DWORD chunk = size > (1u << 22) ? (1u << 22) : static_cast<DWORD>(size);
    OVERLAPPED ov = {};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(file->file.handle, data, chunk, &done, &ov)) {
      // End of file returns SZ_OK with *got short of the request.
      if (GetLastError() == ERROR_HANDLE_EOF) return SZ_OK;
      return SZ_ERROR_READ;
    }
    if (done == 0) return SZ_OK;
    data += done;
    size -= done;
    offset += done;
    *got += done;
  }
  return SZ_OK;
}
