// Binds a unit to the thread that first uses it and checks every later call
// against it in debug builds. A unit whose header names its thread holds one.
#pragma once
#include <windows.h>
#include <cstdio>
#include <cstdlib>

namespace base {

class ThreadChecker {
 public:
  // True on the bound thread (binding to the caller on first use).
  bool CalledOnValidThread() const {
    const DWORD me = GetCurrentThreadId();
    DWORD bound = InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&thread_), LONG(me), 0);
    return bound == 0 || bound == me;
  }
  // The next call binds anew (a unit handed to another thread before use).
  void Detach() { InterlockedExchange(reinterpret_cast<volatile LONG*>(&thread_), 0); }

 private:
  mutable volatile DWORD thread_ = 0;
};

[[noreturn]] inline void ThreadCheckFailed(const char* file, int line) {
  fprintf(stderr, "%s:%d: called on the wrong thread\n", file, line);
  fflush(stderr);
  abort();
}

}  // namespace base

#ifdef NDEBUG
#define DCHECK_CALLED_ON_VALID_THREAD(checker) ((void)0)
#else
#define DCHECK_CALLED_ON_VALID_THREAD(checker) \
  ((checker).CalledOnValidThread() ? (void)0 : base::ThreadCheckFailed(__FILE__, __LINE__))
#endif
