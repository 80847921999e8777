// Runs work on another thread and answers on this one. The work's result
// comes back as a method call on a weakly held object, skipped when that
// object is gone by then: the one way the flow hands work to the file thread.
#pragma once
#include <functional>
#include <utility>

#include "base/closure.h"
#include "base/thread.h"
#include "base/weak_ptr.h"

namespace base {

// Posts `work` (a callable returning R) to the loop of `work_thread`; its
// result is passed to reply_to->reply(result) on the loop of `reply_thread`
// unless reply_to was invalidated meanwhile. False when the work could not
// be posted (the thread is gone); nothing runs then.
template <class T, class Work, class P>
bool PostTaskAndReplyWithResult(int work_thread, Work work, const WeakPtr<T>& reply_to, void (T::*reply)(P),
                                int reply_thread = THREAD_UI) {
  return PostToThread(work_thread, MakeLambdaClosure([work = std::move(work), reply_to, reply, reply_thread]() mutable {
                        auto result = work();
                        PostToThread(reply_thread, MakeMethodClosure(new WeakPtr<T>(reply_to), reply, std::move(result)));
                      }));
}

// The same with the reply as a callable, run on the loop of `reply_thread`;
// the callable guards itself against its owner being gone (a weak pointer).
template <class Work, class R>
bool PostTaskAndReplyWithResult(int work_thread, Work work, std::function<void(R)> reply,
                                int reply_thread = THREAD_UI) {
  return PostToThread(work_thread, MakeLambdaClosure([work = std::move(work), reply, reply_thread]() mutable {
                        R result = work();
                        PostToThread(reply_thread, MakeLambdaClosure([reply, result]() mutable { reply(result); }));
                      }));
}

// The same for work without a result.
template <class T, class Work>
bool PostTaskAndReply(int work_thread, Work work, const WeakPtr<T>& reply_to, void (T::*reply)(),
                      int reply_thread = THREAD_UI) {
  return PostToThread(work_thread, MakeLambdaClosure([work = std::move(work), reply_to, reply, reply_thread]() mutable {
                        work();
                        PostToThread(reply_thread, MakeMethodClosure(new WeakPtr<T>(reply_to), reply));
                      }));
}

}  // namespace base
