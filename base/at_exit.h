// Process-wide last-in, first-out list of callbacks run when the process ends.
#pragma once
#include <windows.h>
#include <deque>
#include "base/closure.h"

namespace base {

class AtExitRegistry {
 public:
  AtExitRegistry();
  ~AtExitRegistry();

  // Registers func(arg); with no registry alive nothing is registered.
  static void RegisterCallback(void (*func)(void*), void* arg);
  static void ProcessCallbacks();
  static bool IsAlive() { return current_ != nullptr; }

 private:
  void Process();
  CRITICAL_SECTION lock_;
  std::deque<Closure*> stack_;
  static AtExitRegistry* current_;
  AtExitRegistry(const AtExitRegistry&) = delete;
  AtExitRegistry& operator=(const AtExitRegistry&) = delete;
};

}  // namespace base
