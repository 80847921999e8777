/*
 * Turns byte counts and timestamps into the download panel's texts. Update samples the rate at
 * most once per kSampleMs and folds each sample into an exponentially smoothed speed.
 * RemainingSeconds divides the bytes still to come by that speed once the warm-up time has passed.
 * The text functions fill the per-language patterns of DownloadWords with the formatted numbers.
 */
#include "installer/window/download_figures.h"
#include <cmath>
#include <cstdio>
#include <cstring>

const wchar_t* const kDownloadWordKeys[5] = {L"DownSpeed", L"DownLeft", L"TimeHours", L"TimeMinutes",
                                             L"TimeSeconds"};

namespace {

// Replaces "{0}" and "{1}" in a table's pattern; nothing else of the
// pattern is interpreted.
std::wstring Fill(const std::wstring& pattern, const std::wstring& a, const std::wstring& b = std::wstring()) {
  std::wstring out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A placeholder takes three characters, so i + 2 must still lie inside the pattern; "{2}" or
    // an unclosed "{" is copied as plain text.
    if (pattern[i] == L'{' && i + 2 < pattern.size() && pattern[i + 2] == L'}' &&
        (pattern[i + 1] == L'0' || pattern[i + 1] == L'1')) {
      out += pattern[i + 1] == L'0' ? a : b;
      i += 2;
      continue;
    }
    out += pattern[i];
  }
  return out;
}

std::wstring Number(int64_t n, bool twoDigits) {
  wchar_t text[32];
  swprintf(text, 32, twoDigits ? L"%02lld" : L"%lld", static_cast<long long>(n));
  return text;
}

}  // namespace

DownloadWords DownloadWords::FromPrompts(const PromptTexts& prompts) {
  DownloadWords w;
  std::wstring* fields[5] = {&w.speed, &w.timeLeft, &w.hours, &w.minutes, &w.seconds};
  for (int i = 0; i < 5; ++i) {
    std::wstring text = prompts.Get(kDownloadWordKeys[i]);
    // An empty text from the table counts as missing, so the English default stays.
    if (!text.empty()) *fields[i] = text;
  }
  return w;
}

void CDownloadFigures::Start(uint64_t total, int64_t nowMs) {
  *this = CDownloadFigures();
  started_ = true;
  total_ = total;
  startMs_ = sampleMs_ = lastMs_ = nowMs;
}

void CDownloadFigures::Update(uint64_t received, int64_t nowMs) {
  // A report timed before the last one is dropped as well.
  if (!started_ || received < received_ || nowMs < lastMs_) return;
  received_ = received;
  lastMs_ = nowMs;
  int64_t dt = nowMs - sampleMs_;
  if (dt < kSampleMs) return;
  // For example, 1,048,576 bytes over 500 ms gives 2,097,152 bytes per second.
  double rate = double(received - sampleBytes_) * 1000.0 / double(dt);
  if (!haveSpeed_) {
    speed_ = rate;
    haveSpeed_ = true;
  } else {
    // The weight of a sample grows with the time it covers.
    double alpha = 1.0 - std::exp(-double(dt) / double(kSmoothingMs));
    speed_ += alpha * (rate - speed_);
  }
  sampleMs_ = nowMs;
  sampleBytes_ = received;
}

int64_t CDownloadFigures::RemainingSeconds() const {
  // The result is unknown before any speed, within the first kWarmUpMs, below 1 byte per second,
  // or when more has arrived than the total says.
  if (!haveSpeed_ || lastMs_ - startMs_ < kWarmUpMs || speed_ < 1.0 || total_ < received_) return -1;
  // The result is rounded up: 10,000,000 bytes left at 3,000,000 bytes per second gives 4 s.
  return int64_t(std::ceil(double(total_ - received_) / speed_));
}

std::wstring CDownloadFigures::SizeText() const {
  char text[100] = {};
  // The text is formatted narrow and then widened character by character, which holds for this
  // ASCII output.
  snprintf(text, sizeof(text), "%.1fM/%.1fM", double(received_) / 1048576.0, double(total_) / 1048576.0);
  return std::wstring(text, text + strlen(text));
}

std::wstring CDownloadFigures::RateText(double bytesPerSecond) {
  wchar_t text[64];
  if (bytesPerSecond >= 1048576.0)
    swprintf(text, 64, L"%.1f MB/s", bytesPerSecond / 1048576.0);
  else
    swprintf(text, 64, L"%.0f KB/s", bytesPerSecond / 1024.0);
  return text;
}

std::wstring CDownloadFigures::SpeedWords(double bytesPerSecond, const DownloadWords& words) {
  return Fill(words.speed, RateText(bytesPerSecond));
}

std::wstring CDownloadFigures::TimeLeftWords(int64_t seconds, const DownloadWords& words) {
  return Fill(words.timeLeft, DurationText(seconds, words));
}

std::wstring CDownloadFigures::SpeedText(const DownloadWords& words) const {
  if (!haveSpeed_) return std::wstring();
  return SpeedWords(speed_, words);
}

std::wstring CDownloadFigures::DurationText(int64_t seconds, const DownloadWords& words) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 3600) {
    // Hours are shown to the minute, at most 99 hours.
    int64_t minutes = (seconds + 59) / 60;
    // The value is capped at 99 h 59 min; 3601 s rounds up to 61 minutes and reads "1 h 01 min".
    if (minutes > 99 * 60 + 59) minutes = 99 * 60 + 59;
    return Fill(words.hours, Number(minutes / 60, false), Number(minutes % 60, true));
  }
  // For example, 187 s gives "3" and "07".
  if (seconds >= 60) return Fill(words.minutes, Number(seconds / 60, false), Number(seconds % 60, true));
  return Fill(words.seconds, Number(seconds, false));
}

std::wstring CDownloadFigures::RemainingText(const DownloadWords& words) const {
  int64_t seconds = RemainingSeconds();
  if (seconds < 0) return std::wstring();
  return TimeLeftWords(seconds, words);
}
