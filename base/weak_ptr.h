// Weak references: a counted flag shared by an owner and its weak pointers.
#pragma once
#include <windows.h>
#include "base/obj_wrapper.h"

namespace base {

class WeakFlag {
 public:
  WeakFlag() = default;
  void AddRef() { InterlockedExchangeAdd(&count_, 1); }
  void Release() {
    if (InterlockedExchangeAdd(&count_, -1) == 1) delete this;
  }
  bool IsValid() const { return valid_ != 0; }
  void Invalidate() { valid_ = 0; }
  bool HasOneRef() const { return InterlockedCompareExchange(&count_, 0, 0) == 1; }

 private:
  ~WeakFlag() = default;
  mutable volatile LONG count_ = 1;  // the owner's reference
  volatile LONG valid_ = 1;
};

// Weak pointer; also the weak wrapper of a closure target.
template <class T>
class WeakPtr : public ObjWrapper<T> {
 public:
  WeakPtr() = default;
  WeakPtr(WeakFlag* flag, T* p) : flag_(flag), ptr_(p) { if (flag_) flag_->AddRef(); }
  WeakPtr(const WeakPtr& o) : WeakPtr(o.flag_, o.ptr_) {}
  WeakPtr& operator=(const WeakPtr& o) {
    if (this != &o) {
      if (o.flag_) o.flag_->AddRef();
      if (flag_) flag_->Release();
      flag_ = o.flag_;
      ptr_ = o.ptr_;
    }
    return *this;
  }
  ~WeakPtr() override { if (flag_) flag_->Release(); }

  T* Get() override { return (flag_ && flag_->IsValid()) ? ptr_ : nullptr; }
  void Retain() override {}
  void Unretain() override {}
  bool IsWeak() override { return true; }

  T* get() { return Get(); }
  T* operator->() { return Get(); }
  explicit operator bool() { return Get() != nullptr; }

 private:
  WeakFlag* flag_ = nullptr;
  T* ptr_ = nullptr;
};

// Owner side: hands out weak pointers to one object and invalidates them.
class WeakOwner {
 public:
  WeakOwner() = default;
  ~WeakOwner() { Invalidate(); }

  template <class T>
  WeakPtr<T> GetWeakPtr(T* target) {
    // A flag that nobody but the owner holds is replaced, so a flag is never
    // revived after its weak pointers are gone.
    if (!flag_ || flag_->HasOneRef()) {
      if (flag_) flag_->Release();
      flag_ = new WeakFlag;
    }
    return WeakPtr<T>(flag_, target);
  }
  template <class T>
  WeakPtr<T>* NewWeakPtr(T* target) { return new WeakPtr<T>(GetWeakPtr(target)); }

  void Invalidate() {
    if (flag_) {
      flag_->Invalidate();
      flag_->Release();
      flag_ = nullptr;
    }
  }
  bool HasWeakPtrs() const { return flag_ && !flag_->HasOneRef(); }

 private:
  WeakFlag* flag_ = nullptr;
  WeakOwner(const WeakOwner&) = delete;
  WeakOwner& operator=(const WeakOwner&) = delete;
};

}  // namespace base
