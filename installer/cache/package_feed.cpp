#include "installer/cache/package_feed.h"

#include <string.h>

#include <algorithm>

CPackageFeed::CPackageFeed(HANDLE file, uint64_t size) : file_(file), size_(size) {}

CPackageFeed::~CPackageFeed() {
  StopHasher();
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void CPackageFeed::StopHasher() {
  Cancel();
  hasher_.Join();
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
  // Only this thread touches the start and the header before the hasher
  // starts; the lock guards the arrivals, and no file read happens under it.
  std::unique_lock<std::mutex> lock(lock_);
  if (!md5_.ok()) return HeaderResult::kReadFailed;
  if (!WaitFor(lock, 0, 32)) return HeaderResult::kCancelled;
  lock.unlock();
  if (!ReadFileAt(0, first_, sizeof first_)) return HeaderResult::kReadFailed;
  const ArchiveHeaderPlace place = LocateEndHeader(first_, size_);
  if (!place.valid) return HeaderResult::kNotAnArchive;
  if (size_ - place.endHeaderStart > kFeedHeaderLimit) return HeaderResult::kTooLarge;
  // The first bytes are hashed now, so the hash goes on in file order.
  md5_.Add(first_, sizeof first_);
  hashed_ = sizeof first_;

  if (prefer) prefer(place.endHeaderStart, size_);
  lock.lock();
  if (!WaitFor(lock, place.endHeaderStart, size_)) return HeaderResult::kCancelled;
  lock.unlock();
  std::vector<uint8_t> end_header(size_t(size_ - place.endHeaderStart));
  if (!ReadFileAt(place.endHeaderStart, end_header.data(), end_header.size())) return HeaderResult::kReadFailed;
  uint64_t start = 0;
  if (!HeaderRegionStart(end_header.data(), end_header.size(), place.endHeaderStart, &start))
    return HeaderResult::kNotAnArchive;
  if (size_ - start > kFeedHeaderLimit) return HeaderResult::kTooLarge;
  if (start < sizeof first_) return HeaderResult::kNotAnArchive;

  if (start < place.endHeaderStart) {
    if (prefer) prefer(start, place.endHeaderStart);
    lock.lock();
    if (!WaitFor(lock, start, place.endHeaderStart)) return HeaderResult::kCancelled;
    lock.unlock();
  }
  header_.resize(size_t(size_ - start));
  const size_t kept = size_t(place.endHeaderStart - start);
  if (kept && !ReadFileAt(start, header_.data(), kept)) return HeaderResult::kReadFailed;
  memcpy(header_.data() + kept, end_header.data(), end_header.size());
  lock.lock();
  header_start_ = start;
  lock.unlock();
  if (!hasher_.Start(L"hash_thread", [this] { HashAhead(); })) return HeaderResult::kReadFailed;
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

bool CPackageFeed::CopyBody(std::unique_lock<std::mutex>& lock, uint64_t offset, uint8_t* data, size_t size) {
  const uint64_t end = offset + size;
  // Bytes before the window were hashed earlier and are read from the file
  // again; the window's are copied first, while the lock keeps them.
  const uint64_t kept = std::min(end, window_.empty() ? hashed_ : window_.front().start);
  uint64_t at = std::max(offset, kept);
  for (const Chunk& chunk : window_) {
    if (at >= end) break;
    const uint64_t chunk_end = chunk.start + chunk.bytes.size();
    if (chunk_end <= at) continue;
    const size_t n = size_t(std::min(end, chunk_end) - at);
    memcpy(data + (at - offset), chunk.bytes.data() + (at - chunk.start), n);
    at += n;
  }
  if (at < end) return false;
  if (offset >= kept) return true;
  // Once in, a byte of the file never changes: it is read without the lock.
  lock.unlock();
  const bool read = ReadFileAt(offset, data, size_t(kept - offset));
  lock.lock();
  return read;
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
      if (!CopyBody(lock, offset, data, n)) return SZ_ERROR_READ;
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
  hasher_.Join();
  std::lock_guard<std::mutex> hold(lock_);
  window_.clear();
  window_bytes_ = 0;
  md5_.Add(header_.data(), DWORD(header_.size()));
  hashed_ = size_;
  return md5_.Finish(hex);
}
