// The download panel's figures from a table of progress samples: the size
// text, the smoothed speed, the remaining time that waits for enough data,
// and the words of the prompt tables.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "installer/window/download_figures.h"

namespace {

const uint64_t kMiB = 1048576;

struct Sample {
  int64_t ms;
  uint64_t received;
};

// Feeds the samples to fresh figures of a 100 MiB download started at 0 ms.
CDownloadFigures Feed(const std::vector<Sample>& samples) {
  CDownloadFigures f;
  f.Start(100 * kMiB, 0);
  for (const Sample& s : samples) f.Update(s.received, s.ms);
  return f;
}

TEST(DownloadFigures, SamplesGiveSizeSpeedAndTimeLeft) {
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    uint64_t received;
    double speed;           // bytes per second, within 1 %
    int64_t remaining;      // seconds, -1 unknown
  } cases[] = {
      {"nothing yet", {}, 0, 0, -1},
      {"under one sample interval: no speed", {{200, 1 * kMiB}, {400, 2 * kMiB}}, 2 * kMiB, 0, -1},
      {"first sample sets the speed, too early for the time", {{1000, 2 * kMiB}}, 2 * kMiB, 2.0 * kMiB, -1},
      {"steady 2 MiB/s for 3 s: 47 s to go", {{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 6 * kMiB}}, 6 * kMiB,
       2.0 * kMiB, 47},
      {"a late smaller count changes nothing",
       {{1000, 2 * kMiB}, {2000, 4 * kMiB}, {2500, 3 * kMiB}, {3000, 6 * kMiB}}, 6 * kMiB, 2.0 * kMiB, 47},
      {"a burst moves the smoothed speed only part of the way",
       {{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 14 * kMiB}}, 14 * kMiB, 2.0 * kMiB + 8.0 * kMiB * 0.283469,
       -1 /* checked below */},
      {"a stall lowers it part of the way too", {{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 4 * kMiB}}, 4 * kMiB,
       2.0 * kMiB * (1 - 0.283469), 67},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDownloadFigures f = Feed(c.samples);
    EXPECT_EQ(f.Received(), c.received);
    EXPECT_NEAR(f.Speed(), c.speed, c.speed * 0.01 + 1e-9);
    if (c.remaining != -1 || c.samples.size() < 3) {
      EXPECT_EQ(f.RemainingSeconds(), c.remaining);
    }
  }
  // The burst: 86 MiB at the smoothed 4.27 MiB/s, not at the burst's 10 MiB/s.
  CDownloadFigures burst = Feed({{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 14 * kMiB}});
  EXPECT_NEAR(double(burst.RemainingSeconds()), 86.0 / 4.2678, 1.0);
}

TEST(DownloadFigures, TextsInTheLanguagesWords) {
  CDownloadFigures f = Feed({{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 6 * kMiB}});
  DownloadWords english;
  EXPECT_EQ(f.SizeText(), L"6.0M/100.0M");
  EXPECT_EQ(f.SpeedText(english), L"Speed: 2.0 MB/s");
  EXPECT_EQ(f.RemainingText(english), L"Time left: 47 s");

  PromptTexts vietnamese;
  vietnamese.byKey[L"DownSpeed"] = L"T\x1ED1" L"c \x0111\x1ED9: {0}";
  vietnamese.byKey[L"DownLeft"] = L"C\x00F2n l\x1EA1i: {0}";
  vietnamese.byKey[L"TimeMinutes"] = L"{0} ph\x00FAt {1} gi\x00E2y";
  DownloadWords words = DownloadWords::FromPrompts(vietnamese);
  EXPECT_EQ(f.SpeedText(words), L"T\x1ED1" L"c \x0111\x1ED9: 2.0 MB/s");
  EXPECT_EQ(words.seconds, L"{0} s") << "a key the table lacks keeps the English word";
  EXPECT_EQ(CDownloadFigures::TimeLeftWords(125, words), L"C\x00F2n l\x1EA1i: 2 ph\x00FAt 05 gi\x00E2y");

  // Before the first sample and the warm-up, nothing to show.
  CDownloadFigures early = Feed({{300, 1 * kMiB}});
  EXPECT_EQ(early.SizeText(), L"1.0M/100.0M");
  EXPECT_TRUE(early.SpeedText(english).empty());
  EXPECT_TRUE(early.RemainingText(english).empty());
}

TEST(DownloadFigures, DurationsAndRates) {
  DownloadWords w;
  struct {
    int64_t seconds;
    const wchar_t* text;
  } durations[] = {{0, L"0 s"}, {59, L"59 s"}, {60, L"1 min 00 s"}, {3599, L"59 min 59 s"},
                   {3600, L"1 h 00 min"}, {3601, L"1 h 01 min"}, {1000000, L"99 h 59 min"}};
  for (auto& d : durations) EXPECT_EQ(CDownloadFigures::DurationText(d.seconds, w), d.text) << d.seconds;
  EXPECT_EQ(CDownloadFigures::RateText(512 * 1024), L"512 KB/s");
  EXPECT_EQ(CDownloadFigures::RateText(12.34 * kMiB), L"12.3 MB/s");
  // Only {0} and {1} are filled in; other braces and percent signs stay text.
  DownloadWords odd;
  odd.speed = L"%s {2} {0}%";
  EXPECT_EQ(CDownloadFigures::SpeedWords(kMiB, odd), L"%s {2} 1.0 MB/s%");
}

TEST(DownloadFigures, StartForgetsTheEarlierTransfer) {
  CDownloadFigures f = Feed({{1000, 2 * kMiB}, {2000, 4 * kMiB}, {3000, 60 * kMiB}});
  f.Start(100 * kMiB, 5000);  // the whole file again, from its first byte
  EXPECT_EQ(f.Received(), 0u);
  EXPECT_EQ(f.Speed(), 0.0);
  f.Update(1 * kMiB, 5600);
  EXPECT_NEAR(f.Speed(), 1.0 * kMiB / 0.6, 1.0);
  EXPECT_EQ(f.RemainingSeconds(), -1) << "the warm-up starts again";
}

}  // namespace
