/*
 * Rebuilds the focus order on every query by walking the window's control list depth first, so
 * controls that are shown, hidden or added later are picked up without notice. Only the choice,
 * the mark flag and the title band are stored.
 */
#include "ui/keyboard_focus.h"
#include <algorithm>
#include "ui/base_element.h"
#include "ui/control_list.h"

namespace {

void Collect(const CControlList& list, std::vector<CBaseElementCtl*>* out) {
  for (size_t i = 0; i < list.Count(); ++i) {
    CBaseElementCtl* c = list.At(i);
    if (!c->IsVisible()) continue;  // a hidden panel hides what it holds
    if (c->AcceptsFocus()) out->push_back(c);
    if (CControlList* children = c->ChildControls()) Collect(*children, out);
  }
}

}  // namespace

std::vector<CBaseElementCtl*> CKeyboardFocus::Order() const {
  std::vector<CBaseElementCtl*> order;
  Collect(controls_, &order);
  return order;
}

CBaseElementCtl* CKeyboardFocus::Default() const {
  std::vector<CBaseElementCtl*> order = Order();
  for (CBaseElementCtl* c : order)
    if (c->GetRect().top >= titleBand_) return c;
  return order.empty() ? nullptr : order.front();
}

CBaseElementCtl* CKeyboardFocus::Current() const {
  if (chosen_) {
    std::vector<CBaseElementCtl*> order = Order();
    // The last choice counts only while it is still in the order; otherwise the default takes
    // over, without chosen_ being cleared.
    if (std::find(order.begin(), order.end(), chosen_) != order.end()) return chosen_;
  }
  return Default();
}

bool CKeyboardFocus::Set(CBaseElementCtl* control, bool byKeyboard) {
  CBaseElementCtl* before = Current();
  chosen_ = control;
  markShown_ = byKeyboard;
  CBaseElementCtl* now = Current();
  controls_.SetFocusControl(now);
  return now != before;
}

CBaseElementCtl* CKeyboardFocus::Step(bool forward) {
  std::vector<CBaseElementCtl*> order = Order();
  if (order.empty()) return nullptr;
  CBaseElementCtl* current = Current();
  auto it = std::find(order.begin(), order.end(), current);
  size_t n = order.size();
  size_t next;
  if (it == order.end())
    next = forward ? 0 : n - 1;
  else
    next = (size_t(it - order.begin()) + (forward ? 1 : n - 1)) % n;
  Set(order[next], true);
  return order[next];
}

CBaseElementCtl* CKeyboardFocus::At(int x, int y) const {
  std::vector<CBaseElementCtl*> order = Order();
  // The search runs from the end, so where controls overlap, the later one in the order wins, such
  // as a panel's child over the panel.
  for (auto it = order.rbegin(); it != order.rend(); ++it)
    if ((*it)->HitTest(x, y)) return *it;
  return nullptr;
}
