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

bool PackagePieces::Take(uint64_t* start, uint64_t* end) { return queue_->Take(start, end); }

void PackagePieces::Prefer(uint64_t start, uint64_t end) { queue_->Prefer(start, end); }

PackagePieces::Queue::Queue(uint64_t size, size_t count, uint64_t total) : size_(size), count_(count), total_(total) {
  for (size_t i = 0; i < count_; ++i) untaken_.push_back(i);
  if (count_ > kConnectionCount) {
    untaken_.pop_back();
    untaken_.insert(untaken_.begin() + 1, count_ - 1);
  }
}

bool PackagePieces::Queue::Take(uint64_t* start, uint64_t* end) {
  std::lock_guard<std::mutex> hold(lock_);
  if (untaken_.empty()) return false;
  const size_t index = untaken_.front();
  untaken_.pop_front();
  *start = Start(index);
  *end = Start(index + 1);
  return true;
}

bool PackagePieces::Queue::Next(uint64_t, double rate, uint64_t* start, uint64_t* end) {
  std::lock_guard<std::mutex> hold(lock_);
  if (untaken_.empty()) return false;
  size_t last = untaken_.front();
  untaken_.pop_front();
  *start = Start(last);
  const double wanted = rate * kRangeSeconds;
  // The following pieces, while each is the next in line and comes right
  // after the run.
  while (!untaken_.empty() && untaken_.front() == last + 1 && double(Start(last + 2) - *start) <= wanted) {
    last = untaken_.front();
    untaken_.pop_front();
  }
  *end = Start(last + 1);
  return true;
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
