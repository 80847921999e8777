// The package as pieces in file order, for a download whose bytes are used
// while it is still under way: the lowest missing pieces are taken first, so
// that the package's beginning (what an unpacker can read) grows at the
// speed of the line. The archive's header sits at its end: the last piece
// comes right after the first, and a range that is asked for comes before
// every piece not yet taken. Small packages are cut in four pieces, one per
// connection. Owned by the download on the UI thread; a connection that has
// its piece in takes the next one itself, on its transfer's thread, through
// Source(), so the pieces not yet taken are kept under a lock.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/byte_ranges.h"
#include "net/transport.h"

// Measured with bench/road_bench.sh on the 513 MiB package: at 20 MiB/s the
// road ended 0.5-1 s sooner than with 4 MiB pieces (the archive's start and
// header come sooner); 1 MiB pieces cost more in requests than they gain.
const uint64_t kPieceBytes = 2u << 20;
const int kConnectionCount = 4;
// A connection that goes on takes, with the next piece, the pieces that
// follow it in line while they add up to what it brings in this long at its
// last pace: each request costs a round trip (on a fast line a large share
// of a piece's time), while on a slow line a piece takes seconds and the
// file's beginning, which the unpacker needs, still grows one piece at a
// time in file order.
const double kRangeSeconds = 1.5;

class PackagePieces {
 public:
  PackagePieces();

  void Reset(uint64_t total, uint64_t piece_bytes = kPieceBytes);

  uint64_t total() const { return total_; }
  size_t count() const { return count_; }
  uint64_t PieceStart(size_t index) const { return index == count_ ? total_ : index * size_; }

  // The next piece nobody has taken, lowest first (the header's first),
  // without the bytes of it already in at its ends; false when every piece
  // is taken.
  bool Take(uint64_t* start, uint64_t* end);
  // The pieces that hold [start, end) are taken before the others.
  void Prefer(uint64_t start, uint64_t end);
  // Where a connection's transfer takes its next piece when it has its
  // own in (net::RangeSource, any thread): the same order as Take, with the
  // pieces right after it in line that it brings in kRangeSeconds.
  std::shared_ptr<net::RangeSource> Source() const { return queue_; }

  // Bytes written into the package file.
  void Arrived(uint64_t start, uint64_t end) { in_.Add(start, end); }
  const base::ByteRanges& in() const { return in_; }
  bool Complete() const { return total_ != 0 && in_.Has(0, total_); }

 private:
  // The pieces nobody has taken, in the order they are to be taken.
  class Queue : public net::RangeSource {
   public:
    Queue(uint64_t size, size_t count, uint64_t total);
    bool Next(uint64_t at, double rate, uint64_t* start, uint64_t* end) override;
    // `in`: what is in now (UI thread).
    bool Take(const base::ByteRanges& in, uint64_t* start, uint64_t* end);
    void Prefer(uint64_t start, uint64_t end);

   private:
    uint64_t Start(size_t index) const { return index == count_ ? total_ : index * size_; }
    // The next piece's missing span, with the pieces after it in line that
    // follow on, up to `wanted` bytes in all (at least the one). Locked.
    bool TakeRun(double wanted, uint64_t* start, uint64_t* end);

    const uint64_t size_;
    const size_t count_;
    const uint64_t total_;
    std::mutex lock_;
    std::deque<size_t> untaken_;
    // What the owner last saw in (an earlier run's bytes, for a resumed
    // download), so that the transfers' threads skip it too.
    base::ByteRanges present_;
  };

  uint64_t total_ = 0;
  uint64_t size_ = 0;
  size_t count_ = 0;
  // A new one for each Reset: a transfer of an earlier download that still
  // holds the old one takes nothing of this one.
  std::shared_ptr<Queue> queue_;
  base::ByteRanges in_;
};
