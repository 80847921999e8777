// The two-thread decoder of an LZMA2 pack stream made of independent blocks
// (as a multi-threaded packer writes them): a helper thread decodes every
// other block ahead into a spill file, its dictionary under a memory cap,
// while this thread decodes the others and hands out all of them in order.
#pragma once
#include <memory>
#include <string>

#include "system/archive/byte_source.h"

// A new spill file in `folder`: read and write access for the decoder,
// shared with nobody, gone when its handle is closed. INVALID_HANDLE_VALUE
// when `folder` is empty or the file cannot be made.
HANDLE CreateSpillFile(const std::wstring& folder);

// The two-thread decoder of the LZMA2 pack stream of `packSize` bytes at
// `start` in `file` (dictionary property `prop`, `outSize` decoded bytes).
// *out stays null when the stream does not qualify.
SRes MakeTwoThreadLzma2Source(CArchiveFile* file, UInt64 start, UInt64 packSize, Byte prop, UInt64 outSize,
                              std::unique_ptr<CByteSource>* out);
