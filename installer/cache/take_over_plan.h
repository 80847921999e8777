// Which range a segment that has finished takes over, and where the cut
// lies. The segment expected to finish last gives up the upper part of its
// rest; the cut is placed so that both finish together, judged by the rate
// of each and by what a new request costs before its first byte. Nothing is
// taken when the victim would finish less than a noticeable time earlier:
// the last moments of a download are then not worth a request. Pure: the
// caller measures, this decides.
#pragma once
#include <cstdint>

// A segment as the planner sees it.
struct SegmentOutlook {
  bool open = false;       // it has bytes left to fetch (not done, not the one asking)
  bool waiting = false;    // its request failed and waits for a retry
  uint64_t committed = 0;  // its request will fetch up to here whatever happens (the read under way)
  uint64_t end = 0;        // one past its last byte
  double rate = 0.0;       // bytes per second it is expected to go at; 0: not known
  double toCommitted = 0.0;  // seconds until it reaches `committed` (its set-up included)
};

struct TakeOverPlan {
  int victim = -1;     // -1: nothing worth taking
  uint64_t cut = 0;    // the victim ends here; the taker fetches cut..end
};

// Nothing smaller is taken over.
const uint64_t kTakeOverMinBytes = 64 * 1024;
// A take-over must bring the victim's end at least this much earlier.
const double kTakeOverMinGainSeconds = 0.1;

// `taker_rate`: the bytes per second of the segment that asks (0: not known);
// `setup_seconds`: what its new request costs before its first byte.
TakeOverPlan PlanTakeOver(const SegmentOutlook* segments, int count, double taker_rate, double setup_seconds);
