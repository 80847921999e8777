/*
 * Keeps one live registry reachable through a static pointer. Callbacks are pushed under a lock
 * and run newest first, each one released after it runs. They run when ProcessCallbacks is called
 * or when the registry is destroyed.
 */
#include "base/at_exit.h"

namespace base {

AtExitRegistry* AtExitRegistry::current_ = nullptr;

AtExitRegistry::AtExitRegistry() {
  InitializeCriticalSection(&lock_);
  current_ = this;
}

AtExitRegistry::~AtExitRegistry() {
  Process();
  current_ = nullptr;
  DeleteCriticalSection(&lock_);
}

void AtExitRegistry::RegisterCallback(void (*func)(void*), void* arg) {
  AtExitRegistry* r = current_;
  // Without a live registry no closure is made, so nothing is allocated.
  if (!r) return;
  Closure* c = MakeFunctionClosure(func, arg);
  c->AddRef();
  EnterCriticalSection(&r->lock_);
  r->stack_.push_back(c);
  LeaveCriticalSection(&r->lock_);
}

void AtExitRegistry::ProcessCallbacks() {
  if (current_) current_->Process();
}

void AtExitRegistry::Process() {
  EnterCriticalSection(&lock_);
  while (!stack_.empty()) {
    Closure* c = stack_.back();
    c->Run();
    stack_.pop_back();
    c->Release();
  }
  LeaveCriticalSection(&lock_);
}

}  // namespace base
