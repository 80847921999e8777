// Wrappers that decide whether a closure keeps its target alive.
#pragma once

namespace base {

template <class T>
class ObjWrapper {
 public:
  using Type = T;
  virtual T* Get() = 0;
  virtual void Retain() = 0;
  virtual void Unretain() = 0;
  virtual bool IsWeak() = 0;
  virtual ~ObjWrapper() = default;
};

// Holds a counted reference on the target (RefCountedThreadSafe).
template <class T>
class NormalWrapper : public ObjWrapper<T> {
 public:
  explicit NormalWrapper(T* p) : ptr_(p) {}
  T* Get() override { return ptr_; }
  void Retain() override { if (ptr_) ptr_->AddRef(); }
  void Unretain() override { if (ptr_) ptr_->Release(); }
  bool IsWeak() override { return false; }

 private:
  T* ptr_;
};

// For targets that outlive every closure bound to them.
template <class T>
class UnretainedWrapper : public ObjWrapper<T> {
 public:
  explicit UnretainedWrapper(T* p) : ptr_(p) {}
  T* Get() override { return ptr_; }
  void Retain() override {}
  void Unretain() override {}
  bool IsWeak() override { return false; }

 private:
  T* ptr_;
};

template <class T>
NormalWrapper<T>* Retained(T* p) { return new NormalWrapper<T>(p); }
template <class T>
UnretainedWrapper<T>* Unretained(T* p) { return new UnretainedWrapper<T>(p); }

}  // namespace base
