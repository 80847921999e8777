// A thread's queue of closures: immediate, delayed and on-exit tasks.
#pragma once
#include <windows.h>
#include <cstdint>
#include <deque>
#include <memory>
#include <queue>
#include <string>
#include <vector>
#include "base/closure.h"
#include "base/message_pump.h"
#include "base/observer_list.h"

namespace base {

// Holds one reference to its closure while it lives; copies add a reference and destruction
// releases one, so queues may copy tasks freely.
struct PendingTask {
  PendingTask(Closure* c, int64_t due) : due_time(due), closure(c) { if (closure) closure->AddRef(); }
  PendingTask(const PendingTask& o) : PendingTask(o.closure, o.due_time) { sequence_num = o.sequence_num; }
  // The incoming closure is referenced before the old one is released, so assigning a task that
  // holds the same closure never drops its count to zero.
  PendingTask& operator=(const PendingTask& o) {
    if (this != &o) {
      if (o.closure) o.closure->AddRef();
      if (closure) closure->Release();
      closure = o.closure;
      due_time = o.due_time;
      sequence_num = o.sequence_num;
    }
    return *this;
  }
  ~PendingTask() { if (closure) closure->Release(); }

  int64_t due_time;
  int sequence_num = 0;
  // RunWork compares these pointers to tell whether a new task reached the heap's top.
  Closure* closure;
};

// Orders the due-time heap: earlier due time first, then lower sequence.
struct LaterTask {
  // priority_queue keeps its largest element on top, so calling later tasks larger brings the
  // earliest up; e.g. tasks due at 300 and 500 leave 300 on top, and two due at 300 come out by
  // lower sequence number.
  bool operator()(const PendingTask& a, const PendingTask& b) const {
    if (a.due_time != b.due_time) return a.due_time > b.due_time;
    return (a.sequence_num - b.sequence_num) > 0;
  }
};

// Posting goes through incoming_lock_ and may come from any thread; work_queue_ and the heap are
// used only by the loop's thread and its destructor.
class MessageLoop : public MessagePump::Delegate {
 public:
  enum Type { TYPE_DEFAULT = 0, TYPE_UI = 1, TYPE_IO = 2 };

  class DestructionObserver {
   public:
    virtual void OnLoopDestroying() = 0;
    virtual ~DestructionObserver() = default;
  };

  explicit MessageLoop(Type type = TYPE_DEFAULT);
  virtual ~MessageLoop();

  static MessageLoop* Current();

  // Only the first name sticks; later calls are ignored.
  void SetThreadName(const std::string& name) {
    if (thread_name_.empty()) thread_name_ = name;
  }
  const std::string& thread_name() const { return thread_name_; }
  Type type() const { return type_; }

  // Callable from any thread. The loop takes the closure's first reference.
  void PostTask(Closure* task) { PostDelayedTask(task, 0); }
  void PostDelayedTask(Closure* task, int64_t delay_us);
  void PostTaskOnExit(Closure* task);
  void PostQuit();

  void Run();
  void AddDestructionObserver(DestructionObserver* o) { destruction_observers_.AddObserver(o); }
  void RemoveDestructionObserver(DestructionObserver* o) { destruction_observers_.RemoveObserver(o); }
  // The tick (GetTickCount) at which the loop began to tell its destruction
  // observers that it goes; 0 before. Observers that wait share one limit.
  DWORD destruction_tick() const { return destruction_tick_; }
  MessagePump* GetPump() { return pump_.get(); }

  bool RunWork() override;
  bool RunDelayedWork(int64_t* next) override;
  // No idle work here, so the pump sleeps once immediate and due tasks are done.
  bool RunIdleWork() override { return false; }

  // Nested modal cycle on the UI thread (prompt dialogs).
  class LayerLoop : public MessagePump::Delegate {
   public:
    // A windowless pump: SetHost must come before Run, since Run(nullptr) without a host returns
    // at once.
    LayerLoop() : pump_(new MessagePumpForUI(false)) {}
    void SetHost(MessagePumpForUI* host) { pump_->SetHost(host); }
    void Run() { pump_->Run(nullptr); }
    MessagePumpForUI* GetPump() { return pump_.get(); }
    // Runs no tasks itself; the host's delegate does the work during the nested cycle.
    bool RunWork() override { return false; }
    bool RunDelayedWork(int64_t*) override { return false; }
    bool RunIdleWork() override { return false; }

   private:
    std::unique_ptr<MessagePumpForUI> pump_;
  };
  // Push before running a nested loop and pop after it, so TopLayerLoop names the innermost one.
  static void PushLayerLoop(LayerLoop* loop);
  static void PopLayerLoop();
  static LayerLoop* TopLayerLoop();  // null when no nested loop runs
  static int LayerLoopDepth();

 private:
  void Quit() { pump_->Quit(); }
  void ReloadWorkQueue();
  void DropAll();

  std::string thread_name_;
  Type type_;
  std::unique_ptr<MessagePump> pump_;
  ObserverListBase<DestructionObserver> destruction_observers_;
  // ORed with 1 when observers are told, so a tick that reads 0 still marks destruction as begun.
  DWORD destruction_tick_ = 0;
  // Filled by any thread under incoming_lock_, then swapped whole into work_queue_.
  std::deque<PendingTask> incoming_queue_;
  int next_sequence_num_ = 0;
  std::deque<PendingTask> work_queue_;
  std::deque<PendingTask> exit_queue_;
  int next_exit_sequence_num_ = 0;
  std::priority_queue<PendingTask, std::vector<PendingTask>, LaterTask> delayed_work_queue_;
  CRITICAL_SECTION incoming_lock_;
  int64_t recent_time_ = 0;

  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
};

}  // namespace base
