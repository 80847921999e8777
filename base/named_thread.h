// A thread of its own for one long piece of work (the streaming unpacker, the
// package hasher): it carries a name that debuggers and crash reports show,
// and ends with its work. A thread with a message loop is a base::Thread.
#pragma once
#include <windows.h>

#include <functional>

namespace base {

class NamedThread {
 public:
  NamedThread() = default;
  // Waits for a work that was neither joined nor let go.
  ~NamedThread();
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;

  // Runs `work` on a new thread named `name`; false when none could be made.
  bool Start(const wchar_t* name, std::function<void()> work);
  bool Started() const { return handle_ != nullptr; }
  // Waits for the work to end (never from the thread itself).
  void Join();
  // The work ends on its own; nobody waits for it.
  void Detach();

 private:
  static unsigned __stdcall Entry(void* work);
  HANDLE handle_ = nullptr;
};

}  // namespace base
