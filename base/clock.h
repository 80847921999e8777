// Time as a unit of the install flow sees it: a millisecond tick and delayed
// tasks on the unit's own thread. The program runs on the UI loop and
// timeGetTime; a test drives a fake one by hand.
#pragma once
#include <cstdint>
#include <functional>

namespace base {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on the same scale as timeGetTime (wraps with it).
  virtual uint32_t NowMs() = 0;
  // Runs `task` on the owner's thread after `delay_ms`. The task must guard
  // itself against its owner being gone (a weak pointer).
  virtual void PostDelayed(std::function<void()> task, int64_t delay_ms) = 0;
};

// The UI thread's loop and timeGetTime; lives as long as the process.
Clock* UiClock();

}  // namespace base
