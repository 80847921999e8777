/*
 * Widens the millisecond tick to a 64-bit microsecond clock through one shared, locked
 * TickWidener, and reads the system file time as Unix milliseconds.
 */
#include "base/time.h"
#include <mmsystem.h>

namespace base {

TickWidener::TickWidener() { InitializeCriticalSection(&lock_); }
TickWidener::~TickWidener() { DeleteCriticalSection(&lock_); }

int64_t TickWidener::Widen(DWORD tick) {
  EnterCriticalSection(&lock_);
  if (tick < last_) offset_ms_ += int64_t(1) << 32;
  last_ = tick;
  int64_t ms = offset_ms_ + tick;
  LeaveCriticalSection(&lock_);
  return ms * 1000;
}

int64_t Now() {
  static TickWidener widener;
  return widener.Widen(timeGetTime());
}

uint64_t SystemTimeMs() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t since_1601 = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns units since 1601; subtracting the offset to 1970 and dividing by 10000
  // gives milliseconds.
  return (since_1601 - 116444736000000000ull) / 10000;
}

}  // namespace base
