/*
 * Tests the base::Thread lifecycle, the process-wide file and IO worker threads with their slot
 * registry, completion packets on an IO pump, and notification registrars. Stop drains the queued
 * tasks and runs exit tasks before it returns, and a thread can start again afterward. The worker
 * threads stop IO before file. PostToThread refuses once a slot is empty, and posts made during
 * repeated starts and stops must still release every closure.
 */
#include <gtest/gtest.h>
#include <process.h>
#include <memory>
#include <string>
#include <vector>
#include "base/closure.h"
#include "base/notification_service.h"
#include "base/thread.h"

namespace {

using base::MakeLambdaClosure;

TEST(Thread, PostedTasksRunOnTheThreadAndBeforeStopEnds) {
  base::Thread t;
  EXPECT_TRUE(t.SetThreadName("worker"));
  // A name can be set only once; the second call is refused and the first name stays.
  EXPECT_FALSE(t.SetThreadName("other"));
  EXPECT_EQ(t.thread_name(), "worker");
  ASSERT_TRUE(t.Start());
  ASSERT_TRUE(t.IsRunning());
  ASSERT_NE(t.GetLoop(), nullptr);
  EXPECT_EQ(t.GetLoop()->thread_name(), "worker");

  DWORD ran_on = 0;
  int count = 0;
  bool exit_ran = false;
  for (int i = 0; i < 100; ++i) t.GetLoop()->PostTask(MakeLambdaClosure([&] { ++count; ran_on = GetCurrentThreadId(); }));
  t.GetLoop()->PostTaskOnExit(MakeLambdaClosure([&] { exit_ran = true; }));
  // Stop returns only after all 100 tasks and then the exit task have run on the worker thread;
  // the loop is gone afterward.
  t.Stop();
  EXPECT_EQ(count, 100);
  EXPECT_TRUE(exit_ran);
  EXPECT_EQ(ran_on, t.thread_id());
  EXPECT_FALSE(t.IsRunning());
  EXPECT_EQ(t.GetLoop(), nullptr);
  t.Stop();  // stopping again does nothing

  ASSERT_TRUE(t.Start()) << "a stopped thread can start again";
  t.Stop();
}

TEST(Thread, WorkerThreadsStartOnceAndStopInOrder) {
  base::StartWorkerThreads();
  base::MessageLoop* file = base::GetThreadLoop(base::THREAD_FILE);
  base::MessageLoop* io = base::GetThreadLoop(base::THREAD_IO);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(file->thread_name(), "file_thread");
  EXPECT_EQ(io->thread_name(), "io_thread");
  EXPECT_EQ(io->type(), base::MessageLoop::TYPE_IO);

  // Clearing the file slot while the threads run shows that StartWorkerThreads neither starts nor
  // re-registers anything when they are already up; the slot is restored right after.
  base::RegisterThreadLoop(base::THREAD_FILE, nullptr);
  base::StartWorkerThreads();  // both run: nothing started, nothing registered
  EXPECT_EQ(base::GetThreadLoop(base::THREAD_FILE), nullptr);
  EXPECT_EQ(base::GetThreadLoop(base::THREAD_IO), io);
  base::RegisterThreadLoop(base::THREAD_FILE, file);

  std::vector<std::string> stopped;
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  // Each closure copies the label; the critical section is needed because the io and file exit
  // tasks run on different threads.
  auto note = [&](const char* what) {
    return MakeLambdaClosure([&, what] {
      EnterCriticalSection(&cs);
      stopped.push_back(what);
      LeaveCriticalSection(&cs);
    });
  };
  bool file_task_ran = false;
  // The task sleeps 50 ms and still must finish before StopWorkerThreads returns.
  base::PostToThread(base::THREAD_FILE, MakeLambdaClosure([&] { Sleep(50); file_task_ran = true; }));
  io->PostTaskOnExit(note("io"));
  file->PostTaskOnExit(note("file"));
  base::StopWorkerThreads();
  DeleteCriticalSection(&cs);
  EXPECT_TRUE(file_task_ran);
  EXPECT_EQ(stopped, (std::vector<std::string>{"io", "file"}));
  EXPECT_EQ(base::GetThreadLoop(base::THREAD_FILE), nullptr);
  bool late = false;
  // With the slot empty, PostToThread returns false and the closure never runs.
  EXPECT_FALSE(base::PostToThread(base::THREAD_FILE, MakeLambdaClosure([&] { late = true; })));
  EXPECT_FALSE(late);
}

// Another thread keeps posting to the file and IO slots while the worker
// threads start and stop again and again. Every closure must end up run or
// released: one that reached a dead loop would leak or crash the process.
TEST(Thread, PostsDuringManyStartsAndStopsReachOnlyLiveLoops) {
  struct Poster {
    static unsigned __stdcall Main(void* arg) {
      Poster* self = static_cast<Poster*>(arg);
      while (!self->stop) {
        for (int slot : {base::THREAD_FILE, base::THREAD_IO}) {
          // Every closure holds a copy of token, so use_count returns to 1 only once every closure
          // ever made has been destroyed, including those PostToThread refused.
          std::shared_ptr<int> token = self->token;
          volatile LONG* ran = &self->ran;
          // Only accepted posts are counted; the test allows accepted closures to be released
          // without running, hence ran ≤ posted.
          if (base::PostToThread(slot, MakeLambdaClosure([token, ran] { InterlockedIncrement(ran); })))
            InterlockedIncrement(&self->posted);
        }
      }
      return 0;
    }
    std::shared_ptr<int> token = std::make_shared<int>(0);
    volatile bool stop = false;
    volatile LONG posted = 0;
    volatile LONG ran = 0;
  } poster;

  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Poster::Main, &poster, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  for (int cycle = 0; cycle < 100; ++cycle) {
    base::StartWorkerThreads();
    ASSERT_NE(base::GetThreadLoop(base::THREAD_FILE), nullptr) << "cycle " << cycle;
    base::StopWorkerThreads();
    ASSERT_EQ(base::GetThreadLoop(base::THREAD_FILE), nullptr) << "cycle " << cycle;
    ASSERT_EQ(base::GetThreadLoop(base::THREAD_IO), nullptr) << "cycle " << cycle;
  }
  poster.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  EXPECT_GT(poster.posted, 0) << "the poster never met a running thread";
  EXPECT_LE(poster.ran, poster.posted);
  EXPECT_EQ(poster.token.use_count(), 1) << "closures posted to a loop that went away were never released";
}

TEST(Thread, IoLoopDispatchesCompletionPackets) {
  struct Handler : base::MessagePumpForIO::IOHandler {
    void OnIoComplete(OVERLAPPED* ctx, DWORD bytes, DWORD error) override {
      context = ctx;
      got = bytes;
      err = error;
      thread = GetCurrentThreadId();
      SetEvent(done);
    }
    // A manual-reset event set from the IO thread, so the test thread can wait for the handler for
    // up to 10 s.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED* context = nullptr;
    // err starts at 1, so a reported 0 shows the handler ran and saw success.
    DWORD got = 0, err = 1, thread = 0;
  } handler;
  base::Thread t;
  base::Thread::Options options;
  options.message_loop_type = base::MessageLoop::TYPE_IO;
  ASSERT_TRUE(t.StartWithOptions(options));
  OVERLAPPED ov = {};
  auto* pump = static_cast<base::MessagePumpForIO*>(t.GetLoop()->GetPump());
  DWORD tid = t.thread_id();
  // Queues a packet carrying &ov and 1234 bytes; the handler must receive exactly these, on the IO
  // thread whose id was saved above.
  ASSERT_TRUE(pump->PostCompletion(&handler, &ov, 1234));
  EXPECT_EQ(WaitForSingleObject(handler.done, 10000), WAIT_OBJECT_0);
  // The thread stops before the event is closed, so the handler cannot touch a closed handle.
  t.Stop();
  CloseHandle(handler.done);
  EXPECT_EQ(handler.context, &ov);
  EXPECT_EQ(handler.got, 1234u);
  EXPECT_EQ(handler.err, 0u);
  EXPECT_EQ(handler.thread, tid);
}

struct Watcher : base::NotificationObserver {
  void Observe(int type, uintptr_t, void*) override { last = type; }
  int last = 0;
};

TEST(Notification, RegistrarClearsItsRegistrations) {
  Watcher w;
  base::NotificationService* s = base::GetNotificationService();
  {
    base::NotificationRegistrar reg;
    // Registers for NOTIFICATION_CANCEL from source 42; destroying the registrar at the closing
    // brace must remove the registration, leaving the count at 0.
    reg.Add(&w, base::NOTIFICATION_CANCEL, 42);
    EXPECT_EQ(s->ObserverCount(base::NOTIFICATION_CANCEL), 1);
    s->Notify(base::NOTIFICATION_CANCEL, 42, nullptr);
    EXPECT_EQ(w.last, base::NOTIFICATION_CANCEL);
  }
  EXPECT_EQ(s->ObserverCount(base::NOTIFICATION_CANCEL), 0);
  w.last = 0;
  s->Notify(base::NOTIFICATION_CANCEL, 42, nullptr);
  EXPECT_EQ(w.last, 0);
  s->RemoveObserver(&w, 5, 9);  // unknown registration: nothing happens
}

}  // namespace
