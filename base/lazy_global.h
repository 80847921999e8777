// A process-wide instance built on first use and destroyed at process exit.
#pragma once
#include <new>
#include "base/at_exit.h"

namespace base {

template <class T>
class LazyGlobal {
 public:
  constexpr LazyGlobal() = default;
  T* Get() {
    if (!instance_) {
      instance_ = new (storage_) T();
      AtExitRegistry::RegisterCallback(&LazyGlobal::Destroy, this);
    }
    return instance_;
  }
  T* Pointer() { return Get(); }
  bool IsCreated() const { return instance_ != nullptr; }

 private:
  static void Destroy(void* self) {
    LazyGlobal* g = static_cast<LazyGlobal*>(self);
    T* p = g->instance_;
    p->~T();
    g->instance_ = nullptr;
  }
  T* instance_ = nullptr;
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace base
