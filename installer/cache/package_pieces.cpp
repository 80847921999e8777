#include "installer/cache/package_pieces.h"

#include <algorithm>

PackagePieces::PackagePieces() : queue_(std::make_shared<Queue>(1, 0, 0)) {}

void PackagePieces::Reset(uint64_t total, uint64_t piece_bytes) {
  total_ = total;
  in_.Clear();
  // Never fewer pieces than connections: each has one from the start.
  // The last piece takes the remainder.
  if (piece_bytes && total / kConnectionCount >= piece_bytes) {
    size_ = piece_bytes;
    count_ = size_t(total / piece_bytes);
  } else if (total >= kConnectionCount) {
    size_ = total / kConnectionCount;
    count_ = kConnectionCount;
  } else {
    size_ = total ? total : 1;
    count_ = total ? 1 : 0;
  }
  queue_ = std::make_shared<Queue>(size_, count_, total_);
}

bool PackagePieces::Take(uint64_t* start, uint64_t* end) { return queue_->Take(in_, start, end); }

void PackagePieces::Prefer(uint64_t start, uint64_t end) { queue_->Prefer(start, end); }

PackagePieces::Queue::Queue(uint64_t size, size_t count, uint64_t total) : size_(size), count_(count), total_(total) {
  for (size_t i = 0; i < count_; ++i) untaken_.push_back(i);
  if (count_ > kConnectionCount) {
    untaken_.pop_back();
    untaken_.insert(untaken_.begin() + 1, count_ - 1);
  }
}

bool PackagePieces::Queue::Take(const base::ByteRanges& in, uint64_t* start, uint64_t* end) {
  std::lock_guard<std::mutex> hold(lock_);
  // The owner's view of what is in: a piece nobody has taken holds no byte
  // of this run, only an earlier run's, so this stays true for Next.
  present_ = in;
  return TakeRun(0.0, start, end);
}

bool PackagePieces::Queue::Next(uint64_t, double rate, uint64_t* start, uint64_t* end) {
  std::lock_guard<std::mutex> hold(lock_);
  // Near the end no connection takes more than its share of what is left:
  // the connections then end together instead of one waiting for the
  // take-over of another's long range.
  uint64_t left = 0;
  for (size_t index : untaken_) left += Start(index + 1) - Start(index);
  const double share = double(left) / kConnectionCount;
  const double wanted = rate * kRangeSeconds;
  return TakeRun(wanted < share ? wanted : share, start, end);
}

bool PackagePieces::Queue::TakeRun(double wanted, uint64_t* start, uint64_t* end) {
  while (!untaken_.empty()) {
    size_t index = untaken_.front();
    untaken_.pop_front();
    // Bytes in before the piece was taken (an earlier run's) are not asked
    // for again: only the piece's span from its first to its last missing byte.
    const uint64_t first = present_.FirstMissing(Start(index), Start(index + 1));
    uint64_t last = present_.LastMissingEnd(first, Start(index + 1));
    if (first >= last) continue;
    // The following pieces, while each is the next in line, goes on from
    // where the run ends, and the run stays within what is wanted.
    while (last == Start(index + 1) && !untaken_.empty() && untaken_.front() == index + 1) {
      const uint64_t next_first = present_.FirstMissing(Start(index + 1), Start(index + 2));
      if (next_first != Start(index + 1)) break;
      const uint64_t next_last = present_.LastMissingEnd(next_first, Start(index + 2));
      if (double(next_last - first) > wanted) break;
      untaken_.pop_front();
      ++index;
      last = next_last;
    }
    *start = first;
    *end = last;
    return true;
  }
  return false;
}

void PackagePieces::Queue::Prefer(uint64_t start, uint64_t end) {
  std::lock_guard<std::mutex> hold(lock_);
  if (start >= end || count_ == 0) return;
  const size_t first = size_t(std::min<uint64_t>(start / size_, count_ - 1));
  const size_t last = size_t(std::min<uint64_t>((end - 1) / size_, count_ - 1));
  std::deque<size_t> preferred, rest;
  for (size_t index : untaken_) (index >= first && index <= last ? preferred : rest).push_back(index);
  std::sort(preferred.begin(), preferred.end());
  untaken_ = std::move(preferred);
  untaken_.insert(untaken_.end(), rest.begin(), rest.end());
}
