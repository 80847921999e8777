// Worker threads with their own message loops, and the slot registry.
#pragma once
#include <windows.h>
#include <string>
#include "base/message_loop.h"

namespace base {

class Thread {
 public:
  struct Options {
    unsigned stack_size = 0;  // 0: the system default
    int message_loop_type = MessageLoop::TYPE_DEFAULT;
  };

  Thread() = default;
  virtual ~Thread();

  bool SetThreadName(const std::string& name);
  const std::string& thread_name() const { return name_; }
  bool StartWithOptions(const Options& options);
  bool Start() { return StartWithOptions(Options()); }
  bool IsRunning() const { return running_; }
  void Stop();
  MessageLoop* GetLoop() const { return message_loop_; }
  DWORD thread_id() const { return thread_id_; }

 protected:
  virtual void ThreadMain();
  virtual void CleanUp() {}

 private:
  struct StartupData {
    const Options* options;
    HANDLE event;
  };
  static unsigned __stdcall ThreadEntry(void* cell);

  MessageLoop* volatile message_loop_ = nullptr;
  HANDLE thread_ = nullptr;
  std::string name_;
  DWORD thread_id_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  volatile bool running_ = false;
  StartupData* startup_data_ = nullptr;

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
};

enum ThreadSlot { THREAD_UI = 0, THREAD_IO = 1, THREAD_FILE = 2, THREAD_SLOT_COUNT = 4 };

void RegisterThreadLoop(int slot, MessageLoop* loop);
// The loop in slot at this moment; compare it, but post through PostToThread:
// a worker empties its slot as its loop ends.
MessageLoop* GetThreadLoop(int slot);
// Posts to the loop in slot under the registry lock, so the loop cannot die
// during the post; with no loop there (thread stopped or never started) the
// closure is dropped unrun and false is returned.
bool PostToThread(int slot, Closure* task, int64_t delay_us = 0);

// The three worker threads, built on first use and destroyed at process exit.
Thread* FileThread();
Thread* IoThread();
Thread* LogThread();

// Starts "file_thread" (slot 2) and "io_thread" (slot 1) unless they run.
void StartWorkerThreads();
// Stops the IO, file and log threads, in that order.
void StopWorkerThreads();

}  // namespace base
