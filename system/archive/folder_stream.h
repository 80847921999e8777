// Streaming decoder of one 7z folder (solid block): its coders are chained
// as pull sources, so the block's output comes out in pieces of at most a
// few MiB and is never held whole in memory. Only the LZMA dictionaries
// (bounded by the block size) and fixed-size buffers are allocated.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "system/archive/byte_source.h"

class CFolderStream {
 public:
  CFolderStream();
  ~CFolderStream();
  CFolderStream(const CFolderStream&) = delete;
  CFolderStream& operator=(const CFolderStream&) = delete;

  // Sets up the decoder chain of folder `folder` of `db`. On failure the
  // stream stays closed.
  SRes Open(const CSzArEx* db, UInt32 folder, CArchiveFile* file);
  void Close();

  bool is_open() const { return top_ != nullptr; }
  UInt32 folder() const { return folder_; }
  UInt64 position() const { return position_; }
  UInt64 size() const { return size_; }

  // The next decoded bytes of the folder (at most `max`); *size == 0 only
  // at the end of the folder.
  SRes Look(const Byte** data, size_t* size, size_t max);
  void Skip(size_t count);
  // Decodes and drops `count` bytes.
  SRes Discard(UInt64 count);
  // At the end of the folder: stream ends and the folder checksum.
  SRes Finish();

 private:
  SRes BuildCoder(unsigned coder, CByteSource** out);
  SRes MakePackReader(unsigned pack, CByteSource** out);
  // A two-thread decoder for an LZMA2 pack stream made of independent
  // blocks; *out stays null when the stream does not qualify.
  SRes TryTwoThreadLzma2(unsigned pack, Byte prop, UInt64 outSize, CByteSource** out);

  const CSzArEx* db_ = nullptr;
  CArchiveFile* file_ = nullptr;
  UInt32 folder_ = ~UInt32(0);
  CSzFolder layout_{};
  const Byte* props_ = nullptr;
  std::vector<std::unique_ptr<CByteSource>> sources_;
  CByteSource* top_ = nullptr;
  bool building_[SZ_NUM_CODERS_IN_FOLDER_MAX] = {};
  bool pack_used_[SZ_NUM_PACK_STREAMS_IN_FOLDER_MAX] = {};
  UInt64 size_ = 0;
  UInt64 position_ = 0;
  const Byte* looked_ = nullptr;
  bool check_crc_ = false;
  UInt32 crc_ = 0;
};

// Method identifiers of the coders this decoder knows.
enum : UInt32 {
  kMethodCopy = 0,
  kMethodDelta = 3,
  kMethodArm64 = 0xA,
  kMethodRiscv = 0xB,
  kMethodLzma2 = 0x21,
  kMethodLzma = 0x30101,
  kMethodBcj = 0x3030103,
  kMethodBcj2 = 0x303011B,
  kMethodPpc = 0x3030205,
  kMethodIa64 = 0x3030401,
  kMethodArm = 0x3030501,
  kMethodArmt = 0x3030701,
  kMethodSparc = 0x3030805,
  kMethodPpmd = 0x30401,
};
