// Microsecond clock from the millisecond tick, widened past its 49.7-day wrap.
#pragma once
#include <windows.h>
#include <cstdint>

namespace base {

// Signed microseconds; 0 stands for "no time".
int64_t Now();

// Milliseconds since 1970 on the system's clock (the wall clock other
// programs of the machine share; for log lines a benchmark compares).
uint64_t SystemTimeMs();

// Widens successive 32-bit millisecond ticks; a smaller tick than the last
// one seen counts as one wrap-around. Thread-safe.
class TickWidener {
 public:
  TickWidener();
  ~TickWidener();
  int64_t Widen(DWORD tick);  // returns microseconds

 private:
  CRITICAL_SECTION lock_;
  int64_t offset_ms_ = 0;
  DWORD last_ = 0;
};

}  // namespace base
