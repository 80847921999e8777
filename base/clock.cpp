/*
 * Backs the process-wide clock with timeGetTime and with delayed posts to the UI thread.
 */
#include "base/clock.h"

#include <windows.h>
#include <mmsystem.h>

#include "base/closure.h"
#include "base/thread.h"

namespace base {
namespace {

class UiLoopClock : public Clock {
 public:
  uint32_t NowMs() override { return timeGetTime(); }
  void PostDelayed(std::function<void()> task, int64_t delay_ms) override {
    PostToThread(THREAD_UI, MakeLambdaClosure(std::move(task)), delay_ms * 1000);
  }
};

}  // namespace

Clock* UiClock() {
  // A function-local static, built on the first call and kept until the process exits.
  static UiLoopClock clock;
  return &clock;
}

}  // namespace base
