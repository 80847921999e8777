// Observer list for one thread; iteration survives removal and list destruction.
#pragma once
#include <vector>
#include <algorithm>
#include "base/weak_ptr.h"

namespace base {

template <class T>
class ObserverListBase {
 public:
  ObserverListBase() = default;
  ~ObserverListBase() { weak_owner_.Invalidate(); }

  // A pointer that is already present stays a single entry, even when it is added twice.
  void AddObserver(T* obs) {
    if (std::find(observers_.begin(), observers_.end(), obs) == observers_.end())
      observers_.push_back(obs);
  }
  // The slot is set to null rather than erased, so an Iterator's index still points at the same
  // entries. On the 129th call since the last reset the counter passes 128 and the nulls are swept
  // out.
  void RemoveObserver(T* obs) {
    auto it = std::find(observers_.begin(), observers_.end(), obs);
    if (it != observers_.end()) *it = nullptr;
    if (++removal_count_ > 128) {
      removal_count_ = 0;
      Compact();
    }
  }
  bool HasObserver(T* obs) const {
    return std::find(observers_.begin(), observers_.end(), obs) != observers_.end();
  }
  void Compact() {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr), observers_.end());
  }
  size_t size() const { return observers_.size(); }  // null entries included
  bool empty() const { return observers_.empty(); }
  const std::vector<T*>& entries() const { return observers_; }

  class Iterator {
   public:
    // The weak pointer comes from the list's own WeakOwner, so deleting the list during a walk
    // makes GetNext return null instead of reading the list.
    explicit Iterator(ObserverListBase* list) : list_(list->weak_owner_.GetWeakPtr(list)) {}
    ~Iterator() {
      // Sweeps out the nulls that removals left during the walk, if the list still exists.
      if (ObserverListBase* l = list_.Get()) l->Compact();
    }
    T* GetNext() {
      ObserverListBase* l = list_.Get();
      if (!l) return nullptr;
      while (index_ < l->observers_.size()) {
        T* o = l->observers_[index_++];
        if (o) return o;
      }
      return nullptr;
    }

   private:
    WeakPtr<ObserverListBase> list_;
    size_t index_ = 0;
  };

 private:
  // Invalidated in the destructor, so that live Iterators see the list as gone.
  WeakOwner weak_owner_;
  std::vector<T*> observers_;
  int removal_count_ = 0;
  ObserverListBase(const ObserverListBase&) = delete;
  ObserverListBase& operator=(const ObserverListBase&) = delete;
};

}  // namespace base
