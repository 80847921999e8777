#include "base/thread.h"
#include <process.h>
#include "base/lazy_global.h"

namespace base {

namespace {
MessageLoop* g_thread_loops[THREAD_SLOT_COUNT] = {};
LazyGlobal<Thread> g_file_thread;
LazyGlobal<Thread> g_io_thread;
LazyGlobal<Thread> g_log_thread;
}  // namespace

Thread::~Thread() { Stop(); }

bool Thread::SetThreadName(const std::string& name) {
  if (!name_.empty()) return false;
  name_ = name;
  return true;
}

bool Thread::StartWithOptions(const Options& options) {
  StartupData data = {&options, CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  startup_data_ = &data;
  Thread** cell = new Thread*(this);
  unsigned flags = options.stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0;
  unsigned id = 0;
  thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, options.stack_size, &Thread::ThreadEntry, cell, flags, &id));
  if (!thread_) {
    delete cell;
    startup_data_ = nullptr;
    CloseHandle(data.event);
    return false;
  }
  WaitForSingleObject(data.event, INFINITE);
  startup_data_ = nullptr;
  started_ = true;
  CloseHandle(data.event);
  return true;
}

unsigned __stdcall Thread::ThreadEntry(void* cell) {
  Thread** p = static_cast<Thread**>(cell);
  Thread* self = *p;
  delete p;
  self->ThreadMain();
  return 0;
}

void Thread::ThreadMain() {
  MessageLoop* loop = new MessageLoop(static_cast<MessageLoop::Type>(startup_data_->options->message_loop_type));
  thread_id_ = GetCurrentThreadId();
  loop->SetThreadName(name_);
  message_loop_ = loop;
  running_ = true;
  SetEvent(startup_data_->event);  // startup_data_ is gone after this

  loop->Run();

  running_ = false;
  CleanUp();
  message_loop_ = nullptr;
  delete loop;
}

void Thread::Stop() {
  if (!started_ || stopping_ || !message_loop_) return;
  stopping_ = true;
  message_loop_->PostQuit();
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
  started_ = false;
  stopping_ = false;
}

void RegisterThreadLoop(int slot, MessageLoop* loop) {
  if (slot >= 0 && slot < THREAD_SLOT_COUNT) g_thread_loops[slot] = loop;
}

MessageLoop* GetThreadLoop(int slot) {
  return (slot >= 0 && slot < THREAD_SLOT_COUNT) ? g_thread_loops[slot] : nullptr;
}

bool PostToThread(int slot, Closure* task, int64_t delay_us) {
  MessageLoop* loop = GetThreadLoop(slot);
  if (!loop) {
    if (task) {
      task->AddRef();
      task->Release();
    }
    return false;
  }
  loop->PostDelayedTask(task, delay_us);
  return true;
}

Thread* FileThread() { return g_file_thread.Get(); }
Thread* IoThread() { return g_io_thread.Get(); }
Thread* LogThread() { return g_log_thread.Get(); }

void StartWorkerThreads() {
  Thread* file = FileThread();
  if (!file->IsRunning()) {
    file->SetThreadName("file_thread");
    Thread::Options options;
    options.message_loop_type = MessageLoop::TYPE_DEFAULT;
    file->StartWithOptions(options);
    RegisterThreadLoop(THREAD_FILE, file->GetLoop());
  }
  Thread* io = IoThread();
  if (!io->IsRunning()) {
    io->SetThreadName("io_thread");
    Thread::Options options;
    options.message_loop_type = MessageLoop::TYPE_IO;
    io->StartWithOptions(options);
    RegisterThreadLoop(THREAD_IO, io->GetLoop());
  }
}

void StopWorkerThreads() {
  // A stopped thread's loop is gone: clear its slot so a late post is dropped
  // instead of reaching freed memory.
  IoThread()->Stop();
  RegisterThreadLoop(THREAD_IO, nullptr);
  FileThread()->Stop();
  RegisterThreadLoop(THREAD_FILE, nullptr);
  LogThread()->Stop();
}

}  // namespace base
