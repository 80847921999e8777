/*
 * Turns a Retry-After value into whole seconds to wait, capped at one day. A value made only of
 * digits is taken as seconds. Anything else must be a complete GMT HTTP date, which is turned into
 * Unix seconds by calendar arithmetic and subtracted from the caller's clock.
 */
#include "net/retry_after.h"

#include <cstdio>
#include <cstring>

namespace net {

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so that the leap day comes last, which puts January and February
  // in the previous year; for 1970-01-01 the whole computation comes to 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the form HTTP dates are sent in.
bool ParseHttpDate(const std::string& text, int64_t* unix_time) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
  // %n records how many characters were consumed, so any text left after the zone makes the
  // comparison with the length fail.
  if (sscanf(text.c_str(), "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", weekday, &day, month, &year,
             &hour, &minute, &second, zone, &used) != 8 ||
      size_t(used) != text.size() || strcmp(zone, "GMT") != 0)
    return false;
  int m = -1;
  for (int i = 0; i < 12; ++i)
    if (strcmp(month, kMonths[i]) == 0) m = i + 1;
  if (m < 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60) return false;
  *unix_time = DaysFromCivil(year, unsigned(m), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace

bool ParseRetryAfter(const std::string& value, int64_t now_unix, uint32_t* seconds) {
  const size_t begin = value.find_first_not_of(" \t");
  if (begin == std::string::npos) return false;
  // Surrounding spaces and tabs are dropped; a value made only of blanks was already refused
  // above.
  const std::string text = value.substr(begin, value.find_last_not_of(" \t") - begin + 1);
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Beyond a day is as good as "very long": no overflow from a long text.
    uint64_t n = 0;
    for (char c : text) {
      n = n * 10 + uint64_t(c - '0');
      // Clamping inside the loop keeps n small, so a very long run of digits still yields 86400.
      if (n > 86400) n = 86400;
    }
    *seconds = uint32_t(n);
    return true;
  }
  int64_t when = 0;
  if (!ParseHttpDate(text, &when)) return false;
  const int64_t wait = when - now_unix;
  *seconds = wait <= 0 ? 0 : wait > 86400 ? 86400 : uint32_t(wait);
  return true;
}

}  // namespace net
