/*
 * Tests the time helpers and MessageLoop. TickWidener turns a wrapping millisecond counter into
 * growing microseconds. Each loop type (default, UI and IO) must run tasks by due time, with equal
 * due times in post order, and must honour PostQuit. Destruction must notify observers before
 * running exit tasks. UI-only tests cover window messages, WM_QUIT and nested layer loops, and a
 * stress test posts from eight threads at once.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "base/closure.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "base/time.h"

namespace {

using base::MakeLambdaClosure;
using base::MessageLoop;

TEST(Time, TickWrapAroundNeverGoesBackwards) {
  base::TickWidener w;
  // The counter goes 0xFFFFFF00, 0x10, 0x20: across the wrap the step is 0x100 + 0x10 = 0x110 =
  // 272 ms, so Widen must add 272000 µs.
  int64_t a = w.Widen(0xFFFFFF00u);
  int64_t b = w.Widen(0x10u);  // the counter wrapped
  int64_t c = w.Widen(0x20u);
  EXPECT_GT(b, a);
  EXPECT_EQ(b - a, int64_t(0x110) * 1000);
  EXPECT_EQ(c - b, int64_t(0x10) * 1000);
}

TEST(Time, NowIsMicrosecondsAndMonotonic) {
  int64_t a = base::Now();
  Sleep(30);
  int64_t b = base::Now();
  // Thirty milliseconds of sleep must read as at least 20000 µs; the 2 s upper bound allows for
  // coarse sleep granularity.
  EXPECT_GE(b - a, 20000);
  EXPECT_LT(b - a, 2000000);
}

// Loops of every kind must keep the same task semantics.
class LoopTest : public testing::TestWithParam<MessageLoop::Type> {};

TEST_P(LoopTest, EqualDueTimesRunInPostOrderAndDelayZeroIsImmediate) {
  MessageLoop loop(GetParam());
  std::vector<int> order;
  // Posted before Run: waits in the incoming queue.
  loop.PostDelayedTask(MakeLambdaClosure([&] { order.push_back(-1); }), 0);
  // Posted within the same millisecond tick these share one due time; the heap
  // must still hand them out in post order.
  for (int i = 0; i < 50; ++i)
    loop.PostDelayedTask(MakeLambdaClosure([&order, i] { order.push_back(i); }), 20000);
  // Delays are in microseconds: the 50 tasks come due at 20 ms and the quit at 60 ms, after all of
  // them.
  loop.PostDelayedTask(MakeLambdaClosure([&] { loop.PostQuit(); }), 60000);
  loop.Run();
  ASSERT_EQ(order.size(), 51u);
  EXPECT_EQ(order[0], -1);
  // The delay-0 task runs first, ahead of the 50 tasks that share the later due time.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i + 1], i);
}

TEST_P(LoopTest, DelayedTasksRunByDueTime) {
  MessageLoop loop(GetParam());
  std::vector<int> order;
  int64_t start = base::Now();
  int64_t ran_at = 0;
  // The tasks are posted in reverse of their due order, so only ordering by due time produces 0,
  // 1, 2, 3; 45000 leaves 5 ms of slack under the 50 ms delay.
  loop.PostDelayedTask(MakeLambdaClosure([&] { order.push_back(3); loop.PostQuit(); }), 90000);
  loop.PostDelayedTask(MakeLambdaClosure([&] { order.push_back(2); ran_at = base::Now(); }), 50000);
  loop.PostDelayedTask(MakeLambdaClosure([&] { order.push_back(1); }), 10000);
  loop.PostTask(MakeLambdaClosure([&] { order.push_back(0); }));
  loop.Run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_GE(ran_at - start, 45000);
}

TEST_P(LoopTest, PostQuitRunsEarlierTasksAndDropsLaterOnes) {
  bool later_ran = false;
  int earlier = 0;
  {
    MessageLoop loop(GetParam());
    loop.PostTask(MakeLambdaClosure([&] { ++earlier; }));
    loop.PostTask(MakeLambdaClosure([&] { ++earlier; }));
    // The quit is queued after the two counters, so both run; the task posted after it is dropped
    // and does not run even when the loop is destroyed at the closing brace.
    loop.PostQuit();
    loop.PostTask(MakeLambdaClosure([&] { later_ran = true; }));
    loop.Run();
    EXPECT_EQ(earlier, 2);
  }
  EXPECT_FALSE(later_ran);
}

struct Order : MessageLoop::DestructionObserver {
  std::vector<std::string>* log;
  void OnLoopDestroying() override {
    // Records whether Current still points to the dying loop while observers are told.
    log->push_back(MessageLoop::Current() ? "observer:current" : "observer:null");
  }
};

TEST_P(LoopTest, ExitTasksRunAfterObserversWithCurrentNull) {
  std::vector<std::string> log;
  Order obs;
  obs.log = &log;
  {
    MessageLoop* loop = new MessageLoop(GetParam());
    EXPECT_EQ(MessageLoop::Current(), loop);
    loop->AddDestructionObserver(&obs);
    loop->PostTaskOnExit(MakeLambdaClosure(
        [&] { log.push_back(MessageLoop::Current() ? "exit:current" : "exit:null"); }));
    loop->PostTaskOnExit(MakeLambdaClosure([&] { log.push_back("exit2"); }));
    // The loop never runs, so deleting it must drop this task.
    loop->PostTask(MakeLambdaClosure([&] { log.push_back("unrun"); }));
    delete loop;
  }
  // Observers come first with Current still set; exit tasks follow in post order with Current
  // already null.
  EXPECT_EQ(log, (std::vector<std::string>{"observer:current", "exit:null", "exit2"}));
}

INSTANTIATE_TEST_SUITE_P(AllPumps, LoopTest,
                         testing::Values(MessageLoop::TYPE_DEFAULT, MessageLoop::TYPE_UI, MessageLoop::TYPE_IO));

TEST(UILoop, WindowMessagesAndTasksInterleaveAndQuitMessageEndsRun) {
  MessageLoop loop(MessageLoop::TYPE_UI);
  int tasks = 0;
  for (int i = 0; i < 3; ++i) loop.PostTask(MakeLambdaClosure([&] { ++tasks; }));
  // PostQuitMessage puts WM_QUIT in the thread's queue; the UI loop's Run must return on it but
  // leave the message in place, as checked below.
  loop.PostDelayedTask(MakeLambdaClosure([] { PostQuitMessage(7); }), 20000);
  loop.Run();
  EXPECT_EQ(tasks, 3);
  // The quit message is left for an outer loop.
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
}

TEST(UILoop, NestedLayerLoopKeepsTasksAndTimersFlowingAndQuitsOnlyItself) {
  MessageLoop loop(MessageLoop::TYPE_UI);
  std::vector<std::string> log;
  bool outer_task_after_nested = false;
  loop.PostTask(MakeLambdaClosure([&] {
    // The nested loop shares the outer UI loop's pump, so tasks and timers posted to the outer
    // loop run inside nested.Run.
    MessageLoop::LayerLoop nested;
    nested.SetHost(static_cast<base::MessagePumpForUI*>(loop.GetPump()));
    MessageLoop::PushLayerLoop(&nested);
    EXPECT_EQ(MessageLoop::LayerLoopDepth(), 1);
    loop.PostTask(MakeLambdaClosure([&] { log.push_back("task in nested"); }));
    loop.PostDelayedTask(MakeLambdaClosure([&] {
      log.push_back("timer in nested");
      // Quitting the top layer's pump ends only nested.Run; the outer Run goes on and later runs
      // the task posted at the end of this lambda.
      MessageLoop::TopLayerLoop()->GetPump()->Quit();
    }), 30000);
    nested.Run();
    MessageLoop::PopLayerLoop();
    log.push_back("nested returned");
    EXPECT_EQ(MessageLoop::LayerLoopDepth(), 0);
    loop.PostTask(MakeLambdaClosure([&] { outer_task_after_nested = true; loop.PostQuit(); }));
  }));
  loop.Run();
  EXPECT_EQ(log, (std::vector<std::string>{"task in nested", "timer in nested", "nested returned"}));
  EXPECT_TRUE(outer_task_after_nested);
}

TEST(Loop, ManyThreadsPostingConcurrentlyLoseNothingAndRunEachOnce) {
  const int kThreads = 8, kPerThread = 2000;
  MessageLoop loop(MessageLoop::TYPE_DEFAULT);
  std::vector<int> hits(kThreads * kPerThread, 0);
  // The thread that finishes last posts the quit after every thread's posts have returned, so all
  // 16000 tasks are queued ahead of it and run.
  volatile LONG done_threads = 0;
  struct Arg {
    MessageLoop* loop;
    std::vector<int>* hits;
    int base;
    int n;
    volatile LONG* done;
    int threads;
  };
  std::vector<Arg> args;
  for (int t = 0; t < kThreads; ++t) args.push_back({&loop, &hits, t * kPerThread, kPerThread, &done_threads, kThreads});
  std::vector<HANDLE> handles;
  for (auto& a : args) {
    // args is filled before any thread starts, so the &a pointers stay valid; the capture-less
    // lambda converts to a thread procedure.
    handles.push_back(CreateThread(nullptr, 0, [](void* p) WINAPI -> DWORD {
      Arg* a = static_cast<Arg*>(p);
      for (int i = 0; i < a->n; ++i) {
        int idx = a->base + i;
        std::vector<int>* hits = a->hits;
        a->loop->PostTask(MakeLambdaClosure([hits, idx] { ++(*hits)[idx]; }));
      }
      if (InterlockedIncrement(a->done) == a->threads) a->loop->PostQuit();
      return 0;
    }, &a, 0, nullptr));
  }
  loop.Run();
  // Run can return while posting threads are still exiting, so wait for them before reading hits.
  WaitForMultipleObjects(DWORD(handles.size()), handles.data(), TRUE, INFINITE);
  for (HANDLE h : handles) CloseHandle(h);
  int wrong = 0;
  // Every index must be hit exactly once: none lost, none run twice.
  for (int h : hits) wrong += (h != 1);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
