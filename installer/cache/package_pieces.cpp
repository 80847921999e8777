/*
 * Cuts the package into equal pieces, the last taking the rest, and queues the untaken indices:
 * Reset fills the queue, Take pops its front, and Prefer moves the pieces covering a range,
 * sorted, ahead of the rest.
 */
#include "installer/cache/package_pieces.h"

#include <algorithm>

void PackagePieces::Reset(uint64_t total, uint64_t piece_bytes) {
  total_ = total;
  in_.Clear();
  untaken_.clear();
  // Never fewer pieces than connections: each has one from the start.
  // The last piece takes the remainder.
  if (piece_bytes && total / kConnectionCount >= piece_bytes) {
    size_ = piece_bytes;
    // Example: 9 MiB in 2 MiB pieces gives count_ 4, and the last piece, index 3, runs from 6 MiB
    // to 9 MiB through PieceStart(count_).
    count_ = size_t(total / piece_bytes);
  } else if (total >= kConnectionCount) {
    size_ = total / kConnectionCount;
    count_ = kConnectionCount;
  } else {
    size_ = total ? total : 1;
    count_ = total ? 1 : 0;
  }
  for (size_t i = 0; i < count_; ++i) untaken_.push_back(i);
  // With 10 pieces the queue becomes 0, 9, 1, 2, …, 8; with four or fewer it stays in file order.
  if (count_ > kConnectionCount) {
    untaken_.pop_back();
    untaken_.insert(untaken_.begin() + 1, count_ - 1);
  }
}

bool PackagePieces::Take(uint64_t* start, uint64_t* end) {
  if (untaken_.empty()) return false;
  const size_t index = untaken_.front();
  untaken_.pop_front();
  *start = PieceStart(index);
  *end = PieceStart(index + 1);
  return true;
}

void PackagePieces::Prefer(uint64_t start, uint64_t end) {
  if (start >= end || count_ == 0) return;
  // Both ends are clamped to the last index, since that piece can run past count_ * size_.
  const size_t first = size_t(std::min<uint64_t>(start / size_, count_ - 1));
  const size_t last = size_t(std::min<uint64_t>((end - 1) / size_, count_ - 1));
  std::deque<size_t> preferred, rest;
  for (size_t index : untaken_) (index >= first && index <= last ? preferred : rest).push_back(index);
  std::sort(preferred.begin(), preferred.end());
  untaken_ = std::move(preferred);
  untaken_.insert(untaken_.end(), rest.begin(), rest.end());
}
