/*
 * Exercises closures, the at-exit registry with lazy globals, and observer lists. RunOnce imitates
 * a loop, taking the closure's first reference, running it and dropping it. The closure tests
 * cover a target kept alive by Retained, arguments copied when the closure is made, weak targets
 * that are skipped after invalidation, and null pieces that make Run a no-op. The observer-list
 * tests show that a removal during iteration leaves a null slot the iterator skips, that
 * compaction happens when iteration ends or on the 129th removal, and that an iterator returns
 * null once its list is deleted.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "base/at_exit.h"
#include "base/closure.h"
#include "base/lazy_global.h"
#include "base/observer_list.h"
#include "base/ref_counted.h"
#include "base/weak_ptr.h"

namespace {

// Sets the caller's flag when destroyed, so a test can see exactly when the last reference went
// away.
class Counted : public base::RefCountedThreadSafe<Counted> {
 public:
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  void Set(int v) { value = v; }
  void Join(const std::string& a, int b, int c, const std::string& d) {
    text = a + std::to_string(b) + std::to_string(c) + d;
  }
  int value = 0;
  std::string text;

 private:
  // The destructor is private, so only the traits, reached through Release, can delete a Counted.
  friend struct base::DefaultRefCountedThreadSafeTraits<Counted>;
  ~Counted() override { *destroyed_ = true; }
  bool* destroyed_;
};

struct Plain {
  void Add(int v) { sum += v; }
  void Scale(float f) { scaled = f; }
  int sum = 0;
  float scaled = 0;
};

// Runs a closure the way a loop does: take the first reference, run, drop.
void RunOnce(base::Closure* c) {
  // The closures here are made with no reference taken, so this pair is the only one and the
  // Release frees the closure.
  c->AddRef();
  c->Run();
  c->Release();
}

TEST(Closure, NormalWrapperKeepsTargetAliveUntilClosureIsGone) {
  bool destroyed = false;
  Counted* target = new Counted(&destroyed);
  target->AddRef();
  base::Closure* c = base::MakeMethodClosure(base::Retained(target), &Counted::Set, 7);
  c->AddRef();
  // After this line only the closure's Retained reference keeps the target alive, so the target
  // dies only at the closure's Release below.
  target->Release();  // every other reference is gone
  EXPECT_FALSE(destroyed);
  c->Run();
  EXPECT_EQ(target->value, 7);
  EXPECT_FALSE(destroyed);
  c->Release();
  EXPECT_TRUE(destroyed);
}

TEST(Closure, ArgumentsAreStoredByValue) {
  bool destroyed = false;
  Counted* target = new Counted(&destroyed);
  target->AddRef();
  std::string a = "x", d = "y";
  base::Closure* c = base::MakeMethodClosure(base::Retained(target), &Counted::Join, a, 1, 2, d);
  // Changing a and d after the closure exists must not change the output, since the closure copied
  // "x" and "y" along with 1 and 2.
  a = "changed";
  d.clear();
  RunOnce(c);
  EXPECT_EQ(target->text, "x12y");
  // The closure already dropped its reference inside RunOnce, so this Release is the last one and
  // destroys the target.
  target->Release();
  EXPECT_TRUE(destroyed);
}

TEST(Closure, StoredTypeConvertsToParameterType) {
  Plain p;
  // The literal 1.0 is a double; the closure stores it as given and converts it to float only when
  // it calls Scale.
  RunOnce(base::MakeMethodClosure(base::Unretained(&p), &Plain::Scale, 1.0));  // double stored
  EXPECT_FLOAT_EQ(p.scaled, 1.0f);
}

TEST(Closure, WeakTargetGoneDoesNothingAndStillReleases) {
  Plain p;
  base::WeakOwner owner;
  base::Closure* c = base::MakeMethodClosure(owner.NewWeakPtr(&p), &Plain::Add, 5);
  c->AddRef();
  // Invalidate cuts off every weak pointer handed out so far, so Run skips Add, but the Release
  // still has to free the closure.
  owner.Invalidate();
  c->Run();
  EXPECT_EQ(p.sum, 0);
  c->Release();

  base::Closure* live = base::MakeMethodClosure(owner.NewWeakPtr(&p), &Plain::Add, 3);
  RunOnce(live);
  EXPECT_EQ(p.sum, 3) << "a new weak pointer after Invalidate must work again";
}

TEST(Closure, NullObjectAndMethodRunsAndDoesNothing) {
  RunOnce(base::MakeMethodClosure(base::Unretained<Plain>(nullptr), static_cast<void (Plain::*)(int)>(nullptr), 1));
  // Either one missing: nothing is called on what is there.
  Plain p;
  RunOnce(base::MakeMethodClosure(base::Unretained(&p), static_cast<void (Plain::*)(int)>(nullptr), 1));
  RunOnce(base::MakeMethodClosure(base::Unretained<Plain>(nullptr), &Plain::Add, 1));
  EXPECT_EQ(p.sum, 0);
  RunOnce(base::MakeMethodClosure(base::Unretained(&p), &Plain::Add, 2));
  EXPECT_EQ(p.sum, 2) << "a whole closure still runs";
}

// A global, because the callbacks get only the void* they were registered with, and here that is
// nullptr.
std::vector<int>* g_order;
void Push1(void*) { g_order->push_back(1); }
void Push2(void*) { g_order->push_back(2); }
void Push3(void*) { g_order->push_back(3); }

TEST(AtExit, CallbacksRunInReverseOrderOfRegistration) {
  std::vector<int> order;
  g_order = &order;
  {
    // Destroying this registry at the closing brace runs the three callbacks, the last one
    // registered first.
    base::AtExitRegistry nested;  // shadows the test-wide registry
    base::AtExitRegistry::RegisterCallback(&Push1, nullptr);
    base::AtExitRegistry::RegisterCallback(&Push2, nullptr);
    base::AtExitRegistry::RegisterCallback(&Push3, nullptr);
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

struct Probe {
  Probe() { ++constructed; }
  ~Probe() { ++destroyed; }
  static int constructed, destroyed;
};
int Probe::constructed = 0, Probe::destroyed = 0;

TEST(AtExit, LazyGlobalIsBuiltOnceAndDestroyedByTheRegistry) {
  // Static, so the LazyGlobal outlives the registry; destroying the registry must delete the Probe
  // and reset lazy, so IsCreated becomes false.
  static base::LazyGlobal<Probe> lazy;
  {
    base::AtExitRegistry registry;
    Probe* a = lazy.Get();
    EXPECT_EQ(a, lazy.Get());
    EXPECT_EQ(Probe::constructed, 1);
    EXPECT_EQ(Probe::destroyed, 0);
  }
  EXPECT_EQ(Probe::destroyed, 1);
  EXPECT_FALSE(lazy.IsCreated());
}

struct Obs {
  int hits = 0;
};

TEST(ObserverList, RemovalDuringIterationIsSkippedAndCompactedAfter) {
  base::ObserverListBase<Obs> list;
  Obs a, b, c;
  list.AddObserver(&a);
  list.AddObserver(&b);
  list.AddObserver(&a);  // duplicate keeps one entry
  list.AddObserver(&c);
  ASSERT_EQ(list.size(), 3u);
  std::vector<Obs*> seen;
  {
    base::ObserverListBase<Obs>::Iterator it(&list);
    while (Obs* o = it.GetNext()) {
      seen.push_back(o);
      // Removing b while the iterator lives only nulls b's slot; GetNext skips it, so seen holds
      // only a and c.
      if (o == &a) list.RemoveObserver(&b);
    }
    EXPECT_EQ(list.size(), 3u) << "entry stays null while iterating";
  }
  EXPECT_EQ(seen, (std::vector<Obs*>{&a, &c}));
  EXPECT_EQ(list.size(), 2u) << "the iteration's end compacts";
}

TEST(ObserverList, The129thRemovalCompacts) {
  base::ObserverListBase<Obs> list;
  Obs keep, gone, absent;
  list.AddObserver(&gone);
  list.AddObserver(&keep);
  list.RemoveObserver(&gone);
  // Each RemoveObserver call counts toward compaction, hit or miss: 1 + 127 = 128 calls leave the
  // null slot, and the next call removes it.
  for (int i = 0; i < 127; ++i) list.RemoveObserver(&absent);  // misses still count
  EXPECT_EQ(list.size(), 2u) << "128 removals do not compact";
  list.RemoveObserver(&absent);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ObserverList, IterationStopsWhenListIsDestroyed) {
  auto* list = new base::ObserverListBase<Obs>;
  Obs a, b;
  list->AddObserver(&a);
  list->AddObserver(&b);
  base::ObserverListBase<Obs>::Iterator it(list);
  EXPECT_EQ(it.GetNext(), &a);
  // Deleting the list while an iterator exists makes the next GetNext return nullptr instead of b.
  delete list;
  EXPECT_EQ(it.GetNext(), nullptr);
}

}  // namespace
