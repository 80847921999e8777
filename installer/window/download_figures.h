// What the download panel says about the download: how much has arrived of
// how much, how fast it goes and how long it will still take. Fed with the
// byte count and the time whenever progress is reported (segments, single
// stream or whole-file fallback); the speed is smoothed so that the figures
// do not jump, and the remaining time stays unknown until a few seconds of
// data make it meaningful. The words come from the prompt table.
#pragma once
#include <cstdint>
#include <string>
#include "app/prompt_texts.h"

// Per-language words of the figures; "{0}" and "{1}" stand for the values.
struct DownloadWords {
  std::wstring speed = L"Speed: {0}";         // {0}: "2.4 MB/s"
  std::wstring timeLeft = L"Time left: {0}";  // {0}: one of the durations below
  std::wstring hours = L"{0} h {1} min";
  std::wstring minutes = L"{0} min {1} s";
  std::wstring seconds = L"{0} s";
  // The prompt table's words; a key it lacks keeps the English word.
  static DownloadWords FromPrompts(const PromptTexts& prompts);
};

// The prompt keys of the words, in the order of DownloadWords.
extern const wchar_t* const kDownloadWordKeys[5];

class CDownloadFigures {
 public:
  // Speed samples are taken at most this often.
  static const int64_t kSampleMs = 500;
  // Time constant of the exponential smoothing of the speed.
  static const int64_t kSmoothingMs = 3000;
  // The remaining time is shown once this much time has been measured.
  static const int64_t kWarmUpMs = 3000;

  // Forgets everything: a new transfer of `total` bytes starts at nowMs.
  void Start(uint64_t total, int64_t nowMs);
  bool Started() const { return started_; }
  // The size became known (or changed) after the start; the measures stay.
  void SetTotal(uint64_t total) { total_ = total; }
  // The bytes received so far at nowMs. The count only grows: a smaller one
  // (a late report) changes nothing.
  void Update(uint64_t received, int64_t nowMs);

  uint64_t Received() const { return received_; }
  uint64_t Total() const { return total_; }
  // Smoothed bytes per second; 0 until the first sample.
  double Speed() const { return speed_; }
  // Whole seconds still to go, or -1 while unknown.
  int64_t RemainingSeconds() const;

  // "%.1fM/%.1fM": mebibytes received and total.
  std::wstring SizeText() const;
  // The speed in words, or empty until the first sample.
  std::wstring SpeedText(const DownloadWords& words) const;
  // The remaining time in words, or empty while unknown.
  std::wstring RemainingText(const DownloadWords& words) const;

  // A number of seconds in words ("1 h 05 min", "3 min 07 s", "42 s").
  static std::wstring DurationText(int64_t seconds, const DownloadWords& words);
  // Bytes per second as "12.3 MB/s" or "850 KB/s".
  static std::wstring RateText(double bytesPerSecond);
  // The speed and the time left in the language's words.
  static std::wstring SpeedWords(double bytesPerSecond, const DownloadWords& words);
  static std::wstring TimeLeftWords(int64_t seconds, const DownloadWords& words);

 private:
  bool started_ = false;
  uint64_t total_ = 0;
  uint64_t received_ = 0;
  int64_t startMs_ = 0;
  int64_t sampleMs_ = 0;
  uint64_t sampleBytes_ = 0;
  double speed_ = 0.0;
  bool haveSpeed_ = false;
  int64_t lastMs_ = 0;
};
