#include "installer/cache/package_feed.h"

#include <string.h>

#include <algorithm>

namespace {

const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
const uint8_t kIdHeader = 0x01;
const uint8_t kIdEncodedHeader = 0x17;
const uint8_t kIdPackInfo = 0x06;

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
  for (int i = 0; i < 8; ++i) {
    if ((first & mask) == 0) {
      *value |= uint64_t(first & (mask - 1)) << (8 * i);
      return true;
    }
    if (*at >= length) return false;
    *value |= uint64_t(data[(*at)++]) << (8 * i);
    mask >>= 1;
  }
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
  if (pack_pos > end_header_start - 32) return false;
  *start = 32 + pack_pos;
  return true;
}

CPackageFeed::CPackageFeed(HANDLE file, uint64_t size) : file_(file), size_(size) {}

CPackageFeed::~CPackageFeed() {
  StopHasher();
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void CPackageFeed::StopHasher() {
  Cancel();
  if (hasher_.joinable()) hasher_.join();
}

void CPackageFeed::Arrived(uint64_t start, uint64_t end) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    in_.Add(start, std::min(end, size_));
  }
  grew_.notify_all();
}

void CPackageFeed::Cancel() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
  }
  grew_.notify_all();
}

bool CPackageFeed::WaitFor(std::unique_lock<std::mutex>& lock, uint64_t start, uint64_t end) {
  grew_.wait(lock, [&] { return cancelled_ || in_.Has(start, end); });
  return !cancelled_;
}

bool CPackageFeed::ReadFileAt(uint64_t offset, uint8_t* data, size_t size) {
  while (size != 0) {
    OVERLAPPED at = {};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD done = 0;
    const DWORD chunk = size > (1u << 22) ? (1u << 22) : DWORD(size);
    if (!ReadFile(file_, data, chunk, &done, &at) || done == 0) return false;
    data += done;
    size -= done;
    offset += done;
  }
  return true;
}

CPackageFeed::HeaderResult CPackageFeed::LoadHeader(const std::function<void(uint64_t, uint64_t)>& prefer) {
  std::unique_lock<std::mutex> lock(lock_);
  if (!md5_.ok()) return HeaderResult::kReadFailed;
  if (!WaitFor(lock, 0, 32)) return HeaderResult::kCancelled;
  if (!ReadFileAt(0, first_, sizeof first_)) return HeaderResult::kReadFailed;
  const ArchiveHeaderPlace place = LocateEndHeader(first_, size_);
  if (!place.valid) return HeaderResult::kNotAnArchive;
  if (size_ - place.endHeaderStart > kFeedHeaderLimit) return HeaderResult::kTooLarge;
  // The first bytes are hashed now, so the hash goes on in file order.
  md5_.Add(first_, sizeof first_);
  hashed_ = sizeof first_;

  lock.unlock();
  if (prefer) prefer(place.endHeaderStart, size_);
  lock.lock();
  if (!WaitFor(lock, place.endHeaderStart, size_)) return HeaderResult::kCancelled;
  std::vector<uint8_t> end_header(size_t(size_ - place.endHeaderStart));
  if (!ReadFileAt(place.endHeaderStart, end_header.data(), end_header.size())) return HeaderResult::kReadFailed;
  uint64_t start = 0;
  if (!HeaderRegionStart(end_header.data(), end_header.size(), place.endHeaderStart, &start))
    return HeaderResult::kNotAnArchive;
  if (size_ - start > kFeedHeaderLimit) return HeaderResult::kTooLarge;
  if (start < sizeof first_) return HeaderResult::kNotAnArchive;

  if (start < place.endHeaderStart) {
    lock.unlock();
    if (prefer) prefer(start, place.endHeaderStart);
    lock.lock();
    if (!WaitFor(lock, start, place.endHeaderStart)) return HeaderResult::kCancelled;
  }
  header_.resize(size_t(size_ - start));
  const size_t kept = size_t(place.endHeaderStart - start);
  if (kept && !ReadFileAt(start, header_.data(), kept)) return HeaderResult::kReadFailed;
  memcpy(header_.data() + kept, end_header.data(), end_header.size());
  header_start_ = start;
  hasher_ = std::thread(&CPackageFeed::HashAhead, this);
  return HeaderResult::kReady;
}

void CPackageFeed::HashAhead() {
  std::unique_lock<std::mutex> lock(lock_);
  while (hashed_ < header_start_) {
    // Bytes the decoder has taken leave the window first; a read that waits
    // beyond a full window takes the oldest (it is read again from the file
    // should a reader behind still want it).
    auto room = [&] {
      while (window_bytes_ >= kFeedWindowBytes && !window_.empty() &&
             (window_.front().start + window_.front().bytes.size() <= taken_ || waiting_for_ > hashed_)) {
        window_bytes_ -= window_.front().bytes.size();
        window_.pop_front();
      }
      return window_bytes_ < kFeedWindowBytes;
    };
    grew_.wait(lock, [&] { return cancelled_ || (in_.Prefix() > hashed_ && room()); });
    if (cancelled_) return;
    const uint64_t at = hashed_;
    const uint64_t n = std::min<uint64_t>({kFeedChunkBytes, in_.Prefix() - at, header_start_ - at});
    Chunk chunk{at, std::vector<uint8_t>(size_t(n))};
    lock.unlock();
    // Only this thread hashes and moves `hashed_`: the read and the hash
    // need no lock.
    const bool read = ReadFileAt(at, chunk.bytes.data(), chunk.bytes.size()) &&
                      md5_.Add(chunk.bytes.data(), DWORD(n));
    lock.lock();
    if (!read) {
      hash_failed_ = true;
      break;
    }
    hashed_ += n;
    window_bytes_ += chunk.bytes.size();
    window_.push_back(std::move(chunk));
    grew_.notify_all();
  }
  lock.unlock();
  grew_.notify_all();
}

bool CPackageFeed::HashedTo(std::unique_lock<std::mutex>& lock, uint64_t end) {
  if (end > header_start_) end = header_start_;
  if (hashed_ < end) {
    if (end > waiting_for_) waiting_for_ = end;
    grew_.notify_all();
    grew_.wait(lock, [&] { return cancelled_ || hash_failed_ || hashed_ >= end; });
    if (waiting_for_ <= hashed_) waiting_for_ = 0;
  }
  return hashed_ >= end;
}

bool CPackageFeed::CopyBody(uint64_t offset, uint8_t* data, size_t size) {
  const uint64_t end = offset + size;
  // Before the window: bytes hashed earlier, read from the file again.
  const uint64_t kept = window_.empty() ? hashed_ : window_.front().start;
  if (offset < kept) {
    const size_t n = size_t(std::min(end, kept) - offset);
    if (!ReadFileAt(offset, data, n)) return false;
    offset += n;
    data += n;
  }
  for (const Chunk& chunk : window_) {
    if (offset >= end) break;
    const uint64_t chunk_end = chunk.start + chunk.bytes.size();
    if (chunk_end <= offset) continue;
    const size_t n = size_t(std::min(end, chunk_end) - offset);
    memcpy(data, chunk.bytes.data() + (offset - chunk.start), n);
    offset += n;
    data += n;
  }
  return offset == end;
}

SRes CPackageFeed::ReadAt(UInt64 offset, Byte* data, size_t size, size_t* got) {
  *got = 0;
  if (offset >= size_) return SZ_OK;
  if (size > size_ - offset) size = size_t(size_ - offset);
  std::unique_lock<std::mutex> lock(lock_);
  if (header_start_ == 0) return SZ_ERROR_FAIL;  // LoadHeader first
  while (size != 0) {
    size_t n;
    if (offset < sizeof first_) {
      n = std::min<size_t>(size, size_t(sizeof first_ - offset));
      memcpy(data, first_ + offset, n);
    } else if (offset >= header_start_) {
      n = size;
      memcpy(data, header_.data() + (offset - header_start_), n);
    } else {
      n = size_t(std::min<uint64_t>(size, header_start_ - offset));
      if (!HashedTo(lock, offset + n)) return cancelled_ ? SZ_ERROR_PROGRESS : SZ_ERROR_READ;
      if (!CopyBody(offset, data, n)) return SZ_ERROR_READ;
      if (offset + n > taken_) {
        taken_ = offset + n;
        grew_.notify_all();  // room in the window
      }
    }
    offset += n;
    data += n;
    size -= n;
    *got += n;
  }
  return SZ_OK;
}

bool CPackageFeed::FinishHash(std::string* hex) {
  {
    std::unique_lock<std::mutex> lock(lock_);
    if (header_start_ == 0) return false;
    // Nothing more is read: the window need not keep anything.
    taken_ = header_start_;
    grew_.notify_all();
    if (!HashedTo(lock, header_start_)) return false;
  }
  if (hasher_.joinable()) hasher_.join();
  std::lock_guard<std::mutex> hold(lock_);
  window_.clear();
  window_bytes_ = 0;
  md5_.Add(header_.data(), DWORD(header_.size()));
  hashed_ = size_;
  return md5_.Finish(hex);
}
