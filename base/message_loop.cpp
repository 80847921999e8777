/*
 * Runs a thread's tasks on top of a pump. Posting threads append to an incoming queue under a
 * lock, and the loop's thread swaps that queue into its work queue, runs immediate tasks in
 * posting order and moves timed ones into a heap ordered by due time. The pump decides when to
 * sleep and calls back RunWork and RunDelayedWork.
 */
#include "base/message_loop.h"
#include "base/time.h"

namespace base {

namespace {

// The calling thread's loop; the slot lives as long as the process.
DWORD CurrentSlot() {
  static DWORD slot = TlsAlloc();
  return slot;
}
// Touches the slot while statics are built, so it is allocated before main runs.
struct SlotAtStart {
  SlotAtStart() { CurrentSlot(); }
} slot_at_start;

// One stack of nested modal loops for the whole process, not one per thread.
std::vector<MessageLoop::LayerLoop*>& LayerStack() {
  static std::vector<MessageLoop::LayerLoop*> stack;
  return stack;
}

}  // namespace

MessageLoop::MessageLoop(Type type) : type_(type) {
  InitializeCriticalSection(&incoming_lock_);
  TlsSetValue(CurrentSlot(), this);
  switch (type) {
    case TYPE_UI: pump_.reset(new MessagePumpForUI(true)); break;
    case TYPE_IO: pump_.reset(new MessagePumpForIO()); break;
    default: pump_.reset(new MessagePumpDefault()); break;
  }
}

// Pending tasks are dropped unrun; the reload between the two drops catches tasks already posted
// to the incoming queue.
MessageLoop::~MessageLoop() {
  DropAll();
  ReloadWorkQueue();
  DropAll();
  if (!destruction_observers_.empty()) {
    destruction_tick_ = GetTickCount() | 1;  // never 0
    ObserverListBase<DestructionObserver>::Iterator it(&destruction_observers_);
    while (DestructionObserver* o = it.GetNext()) o->OnLoopDestroying();
  }
  // Cleared before the exit tasks run, so Current returns null inside them.
  TlsSetValue(CurrentSlot(), nullptr);
  // The lock is released around each task, so an exit task may post more exit tasks and they run
  // here too.
  for (;;) {
    EnterCriticalSection(&incoming_lock_);
    if (exit_queue_.empty()) {
      LeaveCriticalSection(&incoming_lock_);
      break;
    }
    PendingTask task = exit_queue_.front();
    exit_queue_.pop_front();
    LeaveCriticalSection(&incoming_lock_);
    task.closure->Run();
  }
  DeleteCriticalSection(&incoming_lock_);
}

MessageLoop* MessageLoop::Current() { return static_cast<MessageLoop*>(TlsGetValue(CurrentSlot())); }

void MessageLoop::PostDelayedTask(Closure* task, int64_t delay_us) {
  if (!task) return;
  // A due time of 0 marks an immediate task; a delayed one is due at Now() plus the delay.
  PendingTask pending(task, delay_us ? Now() + delay_us : 0);
  EnterCriticalSection(&incoming_lock_);
  // Numbered under the lock, so tasks due at the same time run in posting order.
  pending.sequence_num = ++next_sequence_num_;
  incoming_queue_.push_back(pending);
  LeaveCriticalSection(&incoming_lock_);
  pump_->SignalWork();
}

void MessageLoop::PostTaskOnExit(Closure* task) {
  if (!task) return;
  PendingTask pending(task, 0);
  EnterCriticalSection(&incoming_lock_);
  pending.sequence_num = ++next_exit_sequence_num_;
  exit_queue_.push_back(pending);
  LeaveCriticalSection(&incoming_lock_);
}

void MessageLoop::PostQuit() { PostTask(MakeMethodClosure(Unretained(this), &MessageLoop::Quit)); }

void MessageLoop::Run() { pump_->Run(this); }

void MessageLoop::ReloadWorkQueue() {
  EnterCriticalSection(&incoming_lock_);
  if (!incoming_queue_.empty()) incoming_queue_.swap(work_queue_);
  LeaveCriticalSection(&incoming_lock_);
}

void MessageLoop::DropAll() {
  work_queue_.clear();
  while (!delayed_work_queue_.empty()) delayed_work_queue_.pop();
}

bool MessageLoop::RunWork() {
  for (;;) {
    if (work_queue_.empty()) ReloadWorkQueue();
    if (work_queue_.empty()) return false;
    while (!work_queue_.empty()) {
      PendingTask task = work_queue_.front();
      work_queue_.pop_front();
      // Only one immediate task runs per call, so the pump gets back control between tasks; timed
      // tasks go to the heap and the scan goes on.
      if (task.due_time == 0) {
        task.closure->Run();
        return true;
      }
      delayed_work_queue_.push(task);
      // The pump's wake-up changes only when the new task became the earliest; e.g. heap top due
      // at 300, new task due at 500: top stays 300, no call.
      if (delayed_work_queue_.top().closure == task.closure)
        pump_->SetDelayedWorkTime(task.due_time);
    }
  }
}

bool MessageLoop::RunDelayedWork(int64_t* next) {
  if (delayed_work_queue_.empty()) {
    *next = 0;
    recent_time_ = 0;
    return false;
  }
  int64_t t = delayed_work_queue_.top().due_time;
  // recent_time_ caches the clock: Now is read only when the earliest task is not yet due by the
  // cached time, so a run of overdue tasks costs one clock read.
  if (t > recent_time_) {
    recent_time_ = Now();
    if (t > recent_time_) {
      *next = t;
      return false;
    }
  }
  PendingTask task = delayed_work_queue_.top();
  delayed_work_queue_.pop();
  if (!delayed_work_queue_.empty()) *next = delayed_work_queue_.top().due_time;
  task.closure->Run();
  return true;
}

void MessageLoop::PushLayerLoop(LayerLoop* loop) { LayerStack().push_back(loop); }
void MessageLoop::PopLayerLoop() {
  if (!LayerStack().empty()) LayerStack().pop_back();
}
MessageLoop::LayerLoop* MessageLoop::TopLayerLoop() {
  return LayerStack().empty() ? nullptr : LayerStack().back();
}
int MessageLoop::LayerLoopDepth() { return int(LayerStack().size()); }

}  // namespace base
