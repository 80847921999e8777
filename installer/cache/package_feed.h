// The package file as it arrives, for the unpacker that works while the
// download goes on. It knows which bytes are in (told by the download), waits
// for what a read needs, and hashes the package in file order as its
// beginning grows: a body byte is read from the file once, hashed, and handed
// to the decoder from the same memory. A thread of its own reads and hashes
// ahead of the decoder, up to a window of memory, so that the hash costs the
// decoder no time. The archive's start and its header (at its end) are read
// once and kept. Reads come from the unpacker's thread; Arrived and Cancel
// from any thread, and never wait on a file read: no read of the file
// happens under the lock.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/byte_ranges.h"
#include "base/named_thread.h"
#include "installer/cache/package_check.h"
#include "system/archive/archive_feed.h"
#include "system/archive/archive_header.h"

// Bytes of the body kept after they were hashed, for the decoder's reads;
// a read further behind comes from the file again (the protected work
// area, written only by the download, which never writes a byte twice once
// it is in).
const size_t kFeedWindowBytes = 8u << 20;
const size_t kFeedChunkBytes = 1u << 20;
// A header region larger than this is not kept in memory: the package is
// then unpacked after its download, as before.
const uint64_t kFeedHeaderLimit = 16u << 20;

class CPackageFeed : public CArchiveFeed {
 public:
  // Takes `file` (read access, sharing write with the download).
  CPackageFeed(HANDLE file, uint64_t size);
  ~CPackageFeed() override;
  CPackageFeed(const CPackageFeed&) = delete;
  CPackageFeed& operator=(const CPackageFeed&) = delete;

  void Arrived(uint64_t start, uint64_t end);
  // Every wait ends with an error from now on.
  void Cancel();

  enum class HeaderResult { kReady, kNotAnArchive, kTooLarge, kCancelled, kReadFailed };
  // Waits for the archive's start and its header region and keeps them;
  // `prefer` hears each range waited for, so the download can fetch it next.
  HeaderResult LoadHeader(const std::function<void(uint64_t start, uint64_t end)>& prefer);
  // Once the decoder is done: hashes the rest of the body as it comes and
  // then the header region. False when cancelled or unreadable.
  bool FinishHash(std::string* hex);

  SRes ReadAt(UInt64 offset, Byte* data, size_t size, size_t* got) override;
  UInt64 Size() const override { return size_; }
  uint64_t header_start() const { return header_start_; }

 private:
  bool WaitFor(std::unique_lock<std::mutex>& lock, uint64_t start, uint64_t end);
  bool ReadFileAt(uint64_t offset, uint8_t* data, size_t size);
  // The hashing thread: reads and hashes the body in file order as it
  // arrives, keeping what it read until the decoder has taken it.
  void HashAhead();
  // Waits until the body is hashed up to `end`.
  bool HashedTo(std::unique_lock<std::mutex>& lock, uint64_t end);
  // The body's bytes [offset, offset + size), hashed already: from the
  // window under the lock, and what is older from the file without it.
  bool CopyBody(std::unique_lock<std::mutex>& lock, uint64_t offset, uint8_t* data, size_t size);
  void StopHasher();

  struct Chunk {
    uint64_t start;
    std::vector<uint8_t> bytes;
  };

  HANDLE file_;
  const uint64_t size_;
  std::mutex lock_;
  std::condition_variable grew_;
  base::ByteRanges in_;
  bool cancelled_ = false;
  bool hash_failed_ = false;        // the hashing thread could not read the file
  uint64_t waiting_for_ = 0;        // a read waits for the body up to here (0: none)
  uint64_t taken_ = 0;              // the decoder has read the body up to here
  base::NamedThread hasher_;  // "hash_thread"
  uint8_t first_[32] = {};
  std::vector<uint8_t> header_;     // [header_start_, size_)
  uint64_t header_start_ = 0;
  uint64_t hashed_ = 0;             // the hash has taken every byte before this
  std::deque<Chunk> window_;
  size_t window_bytes_ = 0;
  Md5Hash md5_;
};
