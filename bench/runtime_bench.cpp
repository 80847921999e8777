// Task runtime figures: throughput of tasks posted from another thread and
// post-to-run latency, for the default, UI and IO loops.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <vector>
#include "base/at_exit.h"
#include "base/closure.h"
#include "base/thread.h"
#include "base/time.h"

namespace {

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

struct Counter {
  // The loop thread increments n while the posting thread polls it, hence volatile and the
  // interlocked increment.
  volatile LONG n = 0;
  void Hit() { InterlockedIncrement(&n); }
};

void Throughput(const char* name, int type) {
  const int kTasks = 200000;
  base::Thread t;
  base::Thread::Options o;
  o.message_loop_type = type;
  t.StartWithOptions(o);
  Counter c;
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < kTasks; ++i)
    t.GetLoop()->PostTask(base::MakeMethodClosure(base::Unretained(&c), &Counter::Hit));
  while (c.n < kTasks) Sleep(0);
  QueryPerformanceCounter(&b);
  t.Stop();
  std::printf("%-8s throughput: %8.0f tasks/s (%d tasks posted from another thread)\n", name,
              kTasks / Seconds(a, b), kTasks);
}

struct Ping {
  LARGE_INTEGER posted;
  LARGE_INTEGER ran;
  HANDLE done;
  void Run() {
    QueryPerformanceCounter(&ran);
    SetEvent(done);
  }
};

void Latency(const char* name, int type) {
  const int kRounds = 2000;
  base::Thread t;
  base::Thread::Options o;
  o.message_loop_type = type;
  t.StartWithOptions(o);
  Ping p;
  // Auto-reset, so each wait consumes exactly one signal.
  p.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::vector<double> us;
  for (int i = 0; i < kRounds; ++i) {
    QueryPerformanceCounter(&p.posted);
    t.GetLoop()->PostTask(base::MakeMethodClosure(base::Unretained(&p), &Ping::Run));
    // Only one task is in flight at a time, so every post reaches an idle loop.
    WaitForSingleObject(p.done, INFINITE);
    us.push_back(Seconds(p.posted, p.ran) * 1e6);
  }
  t.Stop();
  CloseHandle(p.done);
  std::sort(us.begin(), us.end());
  // With 2000 sorted samples, the median is index 1000 and p99 is index 1980.
  std::printf("%-8s post-to-run latency: median %.1f us, p99 %.1f us (%d round trips to an idle loop)\n",
              name, us[us.size() / 2], us[us.size() * 99 / 100], kRounds);
}

}  // namespace

int main() {
  base::AtExitRegistry at_exit;
  const char* names[] = {"default", "ui", "io"};
  for (int type = 0; type < 3; ++type) Throughput(names[type], type);
  for (int type = 0; type < 3; ++type) Latency(names[type], type);
  return 0;
}
