// Closures: counted calls that are queued, carried across threads and run once.
#pragma once
#include <windows.h>
#include <tuple>
#include <type_traits>
#include <utility>
#include "base/obj_wrapper.h"

namespace fastdelegate {

// Reference counting shared by every delegate entity; the holder whose Release brings the count to
// zero deletes it.
class CCounter {
 public:
  virtual ~CCounter() = default;
  virtual void AddRef() = 0;
  virtual void Release() = 0;
};

template <class R>
class ExecDelegate : public CCounter {
 public:
  virtual R Exec() = 0;
};

// Binds a member function of T with its argument values (stored by value;
// a const reference parameter stores a copy of the referenced object).
template <class T, class W, class R, class Params, class Stored>
class DelegateEntity;

// Holds the wrapper, the object pointer taken from it once at construction, the method and decayed
// copies of the arguments.
template <class T, class W, class R, class... P, class... A>
class DelegateEntity<T, W, R, std::tuple<P...>, std::tuple<A...>> : public ExecDelegate<R> {
 public:
  using Method = R (T::*)(P...);
  template <class... Args>
  DelegateEntity(W* wrapper, Method m, Args&&... args)
      : wrapper_(wrapper),
        object_(static_cast<T*>(wrapper->Get())),
        method_(m),
        args_(std::forward<Args>(args)...) {}
  // The entity owns the wrapper, so the wrapper is deleted with it.
  ~DelegateEntity() override { delete wrapper_; }

  void AddRef() override { ++count_; }
  void Release() override {
    if (--count_ == 0) {
      // Gives back the retain taken in MakeMethodClosure before the destructor deletes the
      // wrapper.
      wrapper_->Unretain();
      delete this;
    }
  }
  R Exec() override {
    // If the wrapper is weak and its object is gone, the call does nothing and returns a default
    // R.
    if (wrapper_->IsWeak() && !wrapper_->Get()) return R();
    if (!object_ || !method_) return R();
    // Each stored argument is cast to its parameter type, so a reference parameter binds to the
    // copy held in args_.
    return std::apply([this](A&... a) -> R { return (object_->*method_)(static_cast<P>(a)...); },
                      args_);
  }

 private:
  W* wrapper_;
  T* object_;
  Method method_;
  // Starts at one: the reference the Closure holds and drops in its own Release.
  int count_ = 1;
  std::tuple<A...> args_;
};

// Binds a free function taking one argument.
template <class P1, class A1, class R>
class FunctionEntity1 : public ExecDelegate<R> {
 public:
  using Func = R (*)(P1);
  FunctionEntity1(Func f, A1 a) : func_(f), arg_(std::move(a)) {}
  void AddRef() override { ++count_; }
  void Release() override {
    if (--count_ == 0) delete this;
  }
  R Exec() override {
    if (!func_) return R();
    // Each run passes a fresh copy, so a function that takes its argument by reference cannot
    // change what later runs receive.
    A1 copy = arg_;
    return func_(static_cast<P1>(copy));
  }

 private:
  Func func_;
  A1 arg_;
  int count_ = 1;
};

}  // namespace fastdelegate

namespace base {

class Closure {
 public:
  explicit Closure(fastdelegate::ExecDelegate<void>* delegate_entity)
      : delegate_entity_(delegate_entity) {}
  // A function-bound closure keeps its entity in function_entity_ and leaves delegate_entity_
  // null; Run calls whichever one is set.
  static Closure* FromFunction(fastdelegate::ExecDelegate<void>* function_entity) {
    Closure* c = new Closure(nullptr);
    c->function_entity_ = function_entity;
    return c;
  }

  void AddRef() { InterlockedExchangeAdd(&count_, 1); }
  void Release() {
    // InterlockedExchangeAdd returns the previous count, so 1 means this was the last reference.
    if (InterlockedExchangeAdd(&count_, -1) == 1) {
      if (delegate_entity_) delegate_entity_->Release();
      if (function_entity_) function_entity_->Release();
      delete this;
    }
  }
  void Run() {
    if (delegate_entity_)
      delegate_entity_->Exec();
    else if (function_entity_)
      function_entity_->Exec();
  }

 private:
  // Private, so a closure can only end through Release, which deletes it.
  ~Closure() = default;
  volatile LONG count_ = 0;
  fastdelegate::ExecDelegate<void>* function_entity_ = nullptr;
  fastdelegate::ExecDelegate<void>* delegate_entity_ = nullptr;
};

// Binds wrapper->Get()->method(args...). The closure owns the wrapper; it is
// returned with count 0 and belongs to whoever first takes a reference.
template <class W, class C, class... P, class... Args>
Closure* MakeMethodClosure(W* wrapper, void (C::*method)(P...), Args&&... args) {
  static_assert(sizeof...(P) == sizeof...(Args), "argument count must match the method");
  using Entity = fastdelegate::DelegateEntity<C, W, void, std::tuple<P...>,
                                              std::tuple<std::decay_t<Args>...>>;
  auto* entity = new Entity(wrapper, method, std::forward<Args>(args)...);
  // Paired with the Unretain in DelegateEntity::Release.
  wrapper->Retain();
  return new Closure(entity);
}

template <class P1, class A1>
Closure* MakeFunctionClosure(void (*func)(P1), A1 arg) {
  return Closure::FromFunction(new fastdelegate::FunctionEntity1<P1, A1, void>(func, std::move(arg)));
}

// Lets a plain callable ride on a closure (one-off work, tests).
template <class F>
class OwnedCallable {
 public:
  explicit OwnedCallable(F f) : f_(std::move(f)) {}
  void Run() { f_(); }

 private:
  F f_;
};

template <class F>
class OwningWrapper : public ObjWrapper<OwnedCallable<F>> {
 public:
  explicit OwningWrapper(F f) : obj_(new OwnedCallable<F>(std::move(f))) {}
  ~OwningWrapper() override { delete obj_; }
  OwnedCallable<F>* Get() override { return obj_; }
  // Retain and Unretain do nothing: the callable lives exactly as long as this wrapper, and the
  // entity deletes the wrapper.
  void Retain() override {}
  void Unretain() override {}
  bool IsWeak() override { return false; }

 private:
  OwnedCallable<F>* obj_;
};

template <class F>
Closure* MakeLambdaClosure(F f) {
  // Each call makes a fresh wrapper, so every lambda closure owns its own callable.
  return MakeMethodClosure(new OwningWrapper<F>(std::move(f)), &OwnedCallable<F>::Run);
}

}  // namespace base
