/*
 * Keeps one lazily built process-wide NotificationService that maps a notification type and a
 * source value to an observer list, counts observers per type, and lets a NotificationRegistrar
 * undo every registration it recorded. Adding and removing go through the service's nested maps,
 * and Notify walks only the list for the exact type and source pair.
 */
#include "base/notification_service.h"
#include "base/lazy_global.h"

namespace base {

namespace {
LazyGlobal<NotificationService> g_service;
}

NotificationService* GetNotificationService() { return g_service.Get(); }

NotificationService::~NotificationService() {
  for (auto& type : observers_)
    for (auto& source : type.second) delete source.second;
}

void NotificationService::AddObserver(NotificationObserver* observer, int type, uintptr_t source) {
  // operator[] creates the type and source entries on first use, and the new slot holds null until
  // a list is made here.
  ObserverListBase<NotificationObserver>*& list = observers_[type][source];
  if (!list) list = new ObserverListBase<NotificationObserver>;
  list->AddObserver(observer);
  ++observer_counts_[type];
}

void NotificationService::RemoveObserver(NotificationObserver* observer, int type, uintptr_t source) {
  // An unknown pair still gets a null slot from operator[], which is why Notify tests the slot for
  // null.
  ObserverListBase<NotificationObserver>*& list = observers_[type][source];
  if (!list) return;
  list->RemoveObserver(observer);
  list->Compact();
  // An emptied list is deleted. An Iterator still walking it inside Notify then finds its weak
  // pointer invalid, and the walk stops.
  if (list->empty()) {
    delete list;
    observers_[type].erase(source);
  }
  --observer_counts_[type];
}

void NotificationService::Notify(int type, uintptr_t source, void* details) {
  auto t = observers_.find(type);
  if (t == observers_.end()) return;
  auto s = t->second.find(source);
  if (s == t->second.end() || !s->second) return;
  ObserverListBase<NotificationObserver>::Iterator it(s->second);
  while (NotificationObserver* o = it.GetNext()) o->Observe(type, source, details);
}

void NotificationService::ClearRegistrations(NotificationRegistrar* registrar) {
  for (const auto& r : registrar->records()) RemoveObserver(r.observer, r.type, r.source);
  registrar->records().clear();
}

int NotificationService::ObserverCount(int type) const {
  auto it = observer_counts_.find(type);
  return it == observer_counts_.end() ? 0 : it->second;
}

NotificationRegistrar::NotificationRegistrar() { GetNotificationService(); }

void NotificationRegistrar::Add(NotificationObserver* observer, int type, uintptr_t source) {
  GetNotificationService()->AddObserver(observer, type, source);
  records_.push_back({observer, type, source});
}

void NotificationRegistrar::Clear() {
  if (records_.empty()) return;
  GetNotificationService()->ClearRegistrations(this);
}

}  // namespace base
