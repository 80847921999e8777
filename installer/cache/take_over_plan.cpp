#include "installer/cache/take_over_plan.h"

namespace {

// A segment whose pace is not known (waiting for a retry, or nothing measured)
// is taken to finish last; of two such, the one with more left.
const double kUnknownFinish = 1e12;

bool PaceKnown(const SegmentOutlook& s) { return !s.waiting && s.rate > 0.0; }

}  // namespace

TakeOverPlan PlanTakeOver(const SegmentOutlook* segments, int count, double taker_rate, double setup_seconds) {
  TakeOverPlan plan;
  int victim = -1;
  double latest = -1.0;
  for (int i = 0; i < count; ++i) {
    const SegmentOutlook& s = segments[i];
    if (!s.open || s.committed >= s.end) continue;
    const double rest = double(s.end - s.committed);
    const double finish = PaceKnown(s) ? s.toCommitted + rest / s.rate : kUnknownFinish + rest;
    if (finish > latest) {
      latest = finish;
      victim = i;
    }
  }
  if (victim < 0) return plan;
  const SegmentOutlook& v = segments[victim];
  const uint64_t rest = v.end - v.committed;
  uint64_t keep = 0;
  if (!PaceKnown(v)) {
    // Nothing to weigh: the upper half.
    keep = rest - rest / 2;
  } else {
    // Both end together: toCommitted + keep/rv = setup + (rest - keep)/rt.
    const double rv = v.rate;
    const double rt = taker_rate > 0.0 ? taker_rate : rv;
    double x = (setup_seconds - v.toCommitted + double(rest) / rt) / (1.0 / rv + 1.0 / rt);
    if (x < 0.0) x = 0.0;
    if (x >= double(rest)) return plan;
    keep = uint64_t(x);
    if (double(rest - keep) / rv < kTakeOverMinGainSeconds) return plan;
  }
  if (rest - keep < kTakeOverMinBytes) return plan;
  plan.victim = victim;
  plan.cut = v.committed + keep;
  return plan;
}
