#include "base/thread.h"
#include <process.h>
#include "base/lazy_global.h"

namespace base {

namespace {
MessageLoop* g_thread_loops[THREAD_SLOT_COUNT] = {};

// Guards the slots. A post holds it for its whole append, and a worker clears
// its slot under it before its loop dies, so no post can reach a freed loop.
CRITICAL_SECTION* SlotLock() {
  static CRITICAL_SECTION* lock = [] {
    CRITICAL_SECTION* cs = new CRITICAL_SECTION;  // never freed: posts may come until exit
    InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

class SlotGuard {
 public:
  SlotGuard() { EnterCriticalSection(SlotLock()); }
  ~SlotGuard() { LeaveCriticalSection(SlotLock()); }
};

// Empties every slot that holds `loop`.
void ForgetThreadLoop(MessageLoop* loop) {
  SlotGuard guard;
  for (MessageLoop*& slot : g_thread_loops)
    if (slot == loop) slot = nullptr;
}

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

  // Out of the registry first: a post from another thread either finished
  // its append already (the task is dropped below) or finds the slot empty.
  ForgetThreadLoop(loop);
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
  if (slot < 0 || slot >= THREAD_SLOT_COUNT) return;
  SlotGuard guard;
  g_thread_loops[slot] = loop;
}

MessageLoop* GetThreadLoop(int slot) {
  if (slot < 0 || slot >= THREAD_SLOT_COUNT) return nullptr;
  SlotGuard guard;
  return g_thread_loops[slot];
}

bool PostToThread(int slot, Closure* task, int64_t delay_us) {
  {
    SlotGuard guard;
    MessageLoop* loop = (slot >= 0 && slot < THREAD_SLOT_COUNT) ? g_thread_loops[slot] : nullptr;
    if (loop) {
      loop->PostDelayedTask(task, delay_us);
      return true;
    }
  }
  // Dropped outside the lock: releasing a closure may run any destructor.
  if (task) {
    task->AddRef();
    task->Release();
  }
  return false;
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
  // Each thread empties its slot itself before its loop dies.
  IoThread()->Stop();
  FileThread()->Stop();
  LogThread()->Stop();
}

}  // namespace base
