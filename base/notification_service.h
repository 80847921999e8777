// Process-wide registry of observers by notification type and source.
#pragma once
#include <cstdint>
#include <map>
#include <vector>
#include "base/observer_list.h"

namespace base {

class NotificationObserver {
 public:
  // Type 1 means the observed request was cancelled.
  virtual void Observe(int type, uintptr_t source, void* details) = 0;
  virtual ~NotificationObserver() = default;
};

enum { NOTIFICATION_CANCEL = 1 };

class NotificationRegistrar;

class NotificationService {
 public:
  NotificationService() = default;
  virtual ~NotificationService();

  void AddObserver(NotificationObserver* observer, int type, uintptr_t source);
  void RemoveObserver(NotificationObserver* observer, int type, uintptr_t source);
  void Notify(int type, uintptr_t source, void* details);
  void ClearRegistrations(NotificationRegistrar* registrar);
  int ObserverCount(int type) const;

 private:
  using SourceMap = std::map<uintptr_t, ObserverListBase<NotificationObserver>*>;
  // Maps type, then source, to a list the service owns; the destructor deletes every list.
  std::map<int, SourceMap> observers_;
  // Holds registrations per type, summed over all sources; ObserverCount gives 0 for a type never
  // added.
  std::map<int, int> observer_counts_;
};

NotificationService* GetNotificationService();

// The registrations one observer object made; cleared on destruction.
class NotificationRegistrar {
 public:
  // Records one AddObserver call, so that ClearRegistrations can undo it with the same three
  // values.
  struct Record {
    NotificationObserver* observer;
    int type;
    uintptr_t source;
  };
  // Builds the global service if it is not built yet, before any registration is made.
  NotificationRegistrar();
  ~NotificationRegistrar() { Clear(); }
  void Add(NotificationObserver* observer, int type, uintptr_t source);
  void Clear();
  // Returns a mutable list so that the service can empty it after undoing each record.
  std::vector<Record>& records() { return records_; }

 private:
  std::vector<Record> records_;
};

}  // namespace base
