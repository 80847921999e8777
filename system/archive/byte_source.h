// Pull sources of bytes, the links every folder decoder is chained from:
// the interface, the open archive they read, the heap buffers they own and
// the first link of every chain, the reader of one pack stream.
#pragma once
#include <string>

#include "system/archive/archive_feed.h"

extern "C" {
#include "7z.h"
#include "7zAlloc.h"
#include "7zFile.h"
}

// The open archive file, shared by every pack stream reader of a folder
// (reads name their offset, so readers never disturb each other), and the
// folder where the two-thread decoder may keep the blocks it decoded ahead:
// empty means no spill files, every block is decoded in order.
struct CArchiveFile {
  CSzFile file;
  std::wstring spill_folder;
  // Set when the archive is read while it arrives: every read goes to it.
  CArchiveFeed* feed = nullptr;
};

// A pull source of bytes: Look exposes the next bytes without taking them,
// Skip takes some of them. Look with *size == 0 means the stream has ended.
class CByteSource {
 public:
  virtual ~CByteSource() = default;
  virtual SRes Look(const Byte** data, size_t* size) = 0;
  virtual void Skip(size_t count) = 0;
  // Once every byte was taken: checks that the coded stream ended exactly
  // there (end marks, all input consumed).
  virtual SRes Finish() = 0;
};

// The allocator of every decoder buffer and coder state.
inline const ISzAlloc kDecoderHeap = {SzAlloc, SzFree};

// Read buffers of a pack stream: the main one, and the small side streams
// (the address streams of a branch converter with several inputs).
const size_t kPackBufferSize = 1 << 20;
const size_t kSmallPackBufferSize = 1 << 16;

// Reads at an explicit offset, so that several readers (and threads) can
// share the archive's handle without a shared file position.
SRes ReadAt(CArchiveFile* file, UInt64 offset, Byte* data, size_t size, size_t* got);

// A buffer from the decoder heap, freed with its owner.
struct HeapBuffer {
  Byte* data = nullptr;
  size_t size = 0;
  ~HeapBuffer() { ISzAlloc_Free(&kDecoderHeap, data); }
  bool Allocate(size_t n) {
    data = static_cast<Byte*>(ISzAlloc_Alloc(&kDecoderHeap, n ? n : 1));
    size = n;
    return data != nullptr;
  }
};

// One pack stream: a range of the archive file, read through a buffer.
class CPackReader : public CByteSource {
 public:
  CPackReader(CArchiveFile* file, UInt64 start, UInt64 size) : file_(file), next_(start), left_(size) {}

  SRes Init(size_t bufferSize) {
    if (bufferSize > left_) bufferSize = static_cast<size_t>(left_);
    return buffer_.Allocate(bufferSize) ? SZ_OK : SZ_ERROR_MEM;
  }

  SRes Look(const Byte** data, size_t* size) override {
    if (head_ == tail_ && left_ != 0) RINOK(Refill())
    *data = buffer_.data + head_;
    *size = tail_ - head_;
    return SZ_OK;
  }
  void Skip(size_t count) override { head_ += count; }
  SRes Finish() override { return (left_ == 0 && head_ == tail_) ? SZ_OK : SZ_ERROR_DATA; }

 private:
  SRes Refill() {
    size_t want = buffer_.size;
    if (want > left_) want = static_cast<size_t>(left_);
    size_t got = 0;
    RINOK(ReadAt(file_, next_, buffer_.data, want, &got))
    if (got != want) return SZ_ERROR_INPUT_EOF;
    next_ += got;
    left_ -= got;
    head_ = 0;
    tail_ = got;
    return SZ_OK;
  }

  CArchiveFile* file_;
  UInt64 next_;
  UInt64 left_;
  HeapBuffer buffer_;
  size_t head_ = 0;
  size_t tail_ = 0;
};
