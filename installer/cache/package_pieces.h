// The package as pieces in file order, for a download whose bytes are used
// while it is still under way: the lowest missing pieces are taken first, so
// that the package's beginning (what an unpacker can read) grows at the
// speed of the line. The archive's header sits at its end: the last piece
// comes right after the first, and a range that is asked for comes before
// every piece not yet taken. Small packages are cut in four pieces, one per
// connection. UI thread (owned by the download).
#pragma once
#include <cstdint>
#include <deque>

#include "base/byte_ranges.h"

// Measured with bench/road_bench.sh on the 513 MiB package: at 20 MiB/s the
// road ended 0.5-1 s sooner than with 4 MiB pieces (the archive's start and
// header come sooner); 1 MiB pieces cost more in requests than they gain.
const uint64_t kPieceBytes = 2u << 20;
const int kConnectionCount = 4;

class PackagePieces {
 public:
  void Reset(uint64_t total, uint64_t piece_bytes = kPieceBytes);

  uint64_t total() const { return total_; }
  size_t count() const { return count_; }
  uint64_t PieceStart(size_t index) const { return index == count_ ? total_ : index * size_; }

  // The next piece nobody has taken, lowest first (the header's first);
  // false when every piece is taken.
  bool Take(uint64_t* start, uint64_t* end);
  // The pieces that hold [start, end) are taken before the others.
  void Prefer(uint64_t start, uint64_t end);

  // Bytes written into the package file.
  void Arrived(uint64_t start, uint64_t end) { in_.Add(start, end); }
  const base::ByteRanges& in() const { return in_; }
  bool Complete() const { return total_ != 0 && in_.Has(0, total_); }

 private:
  uint64_t total_ = 0;
  uint64_t size_ = 0;
  size_t count_ = 0;
  std::deque<size_t> untaken_;
  base::ByteRanges in_;
};
