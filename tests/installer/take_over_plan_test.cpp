// Where a segment that has finished cuts into another's rest: the decision
// alone, over a table of segments. The flow tests show it on real transfers.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "installer/cache/take_over_plan.h"

namespace {

const double kMiB = 1024.0 * 1024.0;

SegmentOutlook Running(uint64_t committed, uint64_t end, double rate, double to_committed = 0.0) {
  SegmentOutlook s;
  s.open = true;
  s.committed = committed;
  s.end = end;
  s.rate = rate;
  s.toCommitted = to_committed;
  return s;
}

SegmentOutlook Waiting(uint64_t resume, uint64_t end) {
  SegmentOutlook s = Running(resume, end, 4 * kMiB);
  s.waiting = true;
  return s;
}

struct PlanCase {
  const char* name;
  std::vector<SegmentOutlook> segments;
  double takerRate;
  double setup;
  int victim;      // -1: nothing taken
  uint64_t cut;    // expected cut (when `slack` is 0: exactly)
  uint64_t slack;  // allowed distance from `cut`
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class TakeOverPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(TakeOverPlanTest, CutsWhereBothFinishTogether) {
  const PlanCase& c = GetParam();
  const TakeOverPlan plan = PlanTakeOver(c.segments.data(), int(c.segments.size()), c.takerRate, c.setup);
  ASSERT_EQ(plan.victim, c.victim);
  if (c.victim < 0) return;
  const SegmentOutlook& v = c.segments[size_t(c.victim)];
  EXPECT_GE(plan.cut, v.committed) << "the read under way is never cut";
  EXPECT_LT(plan.cut, v.end);
  EXPECT_LE(std::fabs(double(plan.cut) - double(c.cut)), double(c.slack)) << plan.cut;
}

const uint64_t M = 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Segments, TakeOverPlanTest,
    testing::Values(
        // 8 MiB left at 0.5 MiB/s against a taker of 4 MiB/s: the slow one
        // keeps a ninth (0.5 / 4.5) of it, a little more for the taker's
        // 20 ms set-up: x = (0.02 + 8/4) / (1/0.5 + 1/4) MiB = 0.8978 MiB.
        PlanCase{"slow victim keeps what it fetches while the taker fetches the rest",
                 {Running(10 * M, 18 * M, 0.5 * kMiB), SegmentOutlook()}, 4 * kMiB, 0.02, 0,
                 10 * M + uint64_t(0.8978 * kMiB), 2048},
        // Equal rates: half, less the taker's set-up at that rate.
        PlanCase{"equal rates share the rest", {Running(0, 8 * M, 4 * kMiB)}, 4 * kMiB, 0.0, 0, 4 * M, 1},
        // The victim is the one that finishes last, not the one with most left.
        PlanCase{"the latest to finish is the victim",
                 {Running(0, 6 * M, 4 * kMiB), Running(20 * M, 22 * M, 0.25 * kMiB)}, 4 * kMiB, 0.0, 1,
                 20 * M + uint64_t(2.0 * 0.25 / 4.25 * kMiB), 2048},
        // 50 ms of work left at equal rates: not worth a request.
        PlanCase{"a victim about to finish keeps its rest", {Running(0, 200 * 1024, 4 * kMiB)}, 4 * kMiB, 0.0, -1,
                 0, 0},
        // Its read under way already runs to within 40 KiB of its end.
        PlanCase{"what is left past the read under way is too little",
                 {Running(M - 40 * 1024, M, 0.1 * kMiB, 2.0)}, 4 * kMiB, 0.0, -1, 0, 0},
        // The read under way takes longer than the taker needs for all the
        // rest: the victim ends with that read.
        PlanCase{"a long read under way keeps only itself",
                 {Running(3 * M, 4 * M, 0.25 * kMiB, 3.0)}, 4 * kMiB, 0.01, 0, 3 * M, 0},
        // A retry waiting, or a pace never measured: half of its rest.
        PlanCase{"a segment waiting for its retry gives up half",
                 {Running(0, 6 * M, 4 * kMiB), Waiting(5 * M, 7 * M)}, 4 * kMiB, 0.0, 1, 6 * M, 0},
        PlanCase{"a segment of unknown pace gives up half", {Running(2 * M, 3 * M + 1, 0.0)}, 4 * kMiB, 0.0, 0,
                 2 * M + M / 2 + 1, 0},
        // The taker's own pace unknown: taken to be the victim's.
        PlanCase{"an unknown taker counts as fast as the victim", {Running(0, 2 * M, 2 * kMiB)}, 0.0, 0.0, 0, M, 1},
        PlanCase{"nothing open, nothing taken", {SegmentOutlook(), SegmentOutlook()}, 4 * kMiB, 0.0, -1, 0, 0},
        // Past 4 GiB the cut is where it belongs, not 4 GiB lower.
        PlanCase{"a range beyond 4 GiB is cut beyond 4 GiB",
                 {Running(5120 * M, 5128 * M, 4 * kMiB)}, 4 * kMiB, 0.0, 0, 5124 * M, 1}),
    [](const testing::TestParamInfo<PlanCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
