// Atomically counted base for objects that closures keep alive.
#pragma once
#include <windows.h>

namespace base {
namespace subtle {

class RefCountedThreadSafeBase {
 public:
  // A compare-exchange of 0 with 0 reads the count atomically and never changes it.
  bool HasOneRef() const { return InterlockedCompareExchange(&count_, 0, 0) == 1; }

 protected:
  RefCountedThreadSafeBase() = default;
  virtual ~RefCountedThreadSafeBase() = default;
  void AddRefImpl() const { InterlockedExchangeAdd(&count_, 1); }
  // True when the caller dropped the last reference.
  bool ReleaseImpl() const { return InterlockedExchangeAdd(&count_, -1) == 1; }

 private:
  // Starts at 0, so a fresh object holds no reference until its first AddRef, such as the one
  // scoped_refptr takes.
  mutable volatile LONG count_ = 0;
  RefCountedThreadSafeBase(const RefCountedThreadSafeBase&) = delete;
  RefCountedThreadSafeBase& operator=(const RefCountedThreadSafeBase&) = delete;
};

}  // namespace subtle

template <class T>
struct DefaultRefCountedThreadSafeTraits {
  static void Destruct(const T* x) { delete x; }
};

template <class T, class Traits = DefaultRefCountedThreadSafeTraits<T>>
class RefCountedThreadSafe : public subtle::RefCountedThreadSafeBase {
 public:
  void AddRef() const { AddRefImpl(); }
  // InterlockedExchangeAdd returns the value before the add, so only the call that takes the count
  // from 1 to 0 destroys the object, through Traits.
  void Release() const {
    if (ReleaseImpl()) Traits::Destruct(static_cast<const T*>(this));
  }

 protected:
  RefCountedThreadSafe() = default;
  ~RefCountedThreadSafe() override = default;
};

// Holds one reference; for owners that are not closures.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(T* p) : p_(p) { if (p_) p_->AddRef(); }
  scoped_refptr(const scoped_refptr& o) : scoped_refptr(o.p_) {}
  // A move hands the reference over without touching the count and leaves the source null.
  scoped_refptr(scoped_refptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~scoped_refptr() { if (p_) p_->Release(); }
  // The parameter is a copy or a moved value of the right side. After the swap, its destructor
  // releases the old pointer, which also keeps self-assignment correct.
  scoped_refptr& operator=(scoped_refptr o) { std::swap(p_, o.p_); return *this; }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace base
