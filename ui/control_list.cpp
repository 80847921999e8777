/*
 * Owns the controls of one window or panel and routes input to them in the order they were added.
 * Button and wheel events reach every control whose HitTest accepts the point, so overlapping
 * controls all receive them; only a left-button release stops after a "DirectButton". Mouse moves
 * keep one hovered control in hovered_, a raw pointer into the list that is checked again with
 * Contains before use, so a control removed by a handler is not called. Entering and leaving a
 * control send the owner window messages that update the tooltip and the cursor.
 */
#include "ui/control_list.h"
#include "ui/base_element.h"
#include "ui/ui_messages.h"

// Destruction goes through Clear, so hovered_ is reset before the controls are freed.
CControlList::~CControlList() { Clear(); }

void CControlList::Add(CBaseElementCtl* control) {
  // Null is ignored; every other pointer becomes owned by the list and is freed by Clear.
  if (control) controls_.emplace_back(control);
}

void CControlList::Clear() {
  // Cleared first so nothing keeps pointing at a control that is about to be destroyed.
  hovered_ = nullptr;
  // Destroy outside the vector so that a destructor never sees a half list.
  std::vector<std::unique_ptr<CBaseElementCtl>> doomed;
  // After the swap controls_ is already empty, so a destructor that walks this list finds no
  // controls.
  doomed.swap(controls_);
  doomed.clear();
}

CBaseElementCtl* CControlList::FindControl(const std::wstring& id) const {
  for (const auto& c : controls_) {
    // A panel's children are searched before the panel's own id is compared, so a child with the
    // same id as its panel is found first.
    if (c->GetTypeName() == L"Panel" && c->ChildControls()) {
      if (CBaseElementCtl* found = c->ChildControls()->FindControl(id)) return found;
    }
    if (c->id == id) return c.get();
  }
  return nullptr;
}

bool CControlList::Contains(const CBaseElementCtl* control) const {
  if (!control) return false;
  for (const auto& c : controls_) {
    if (c.get() == control) return true;
    // Recurses into any control that has a child list, not only panels, so nested panels are
    // covered at any depth.
    CControlList* children = c->ChildControls();
    if (children && children->Contains(control)) return true;
  }
  return false;
}

CBaseElementCtl* CControlList::ControlAt(int x, int y) const {
  // Returns the first hit in list order, while OnMouseMove keeps the last one.
  for (const auto& c : controls_)
    if (c->HitTest(x, y)) return c.get();
  return nullptr;
}

// Handlers may change the list while it is walked (a panel hidden, a text
// set): index loops re-read the size on every step.
void CControlList::OnLButtonDown(UINT msg, int x, int y) {
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->HitTest(x, y)) controls_[i]->OnLButtonDown(msg, x, y);
}

void CControlList::OnLButtonDblClk(UINT msg, int x, int y) {
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->HitTest(x, y)) controls_[i]->OnLButtonDblClk(msg, x, y);
}

void CControlList::OnLButtonUp(UINT msg, int x, int y) {
  for (size_t i = 0; i < controls_.size(); ++i) {
    CBaseElementCtl* c = controls_[i].get();
    if (!c->HitTest(x, y)) continue;
    // The type is read before the call because the handler may remove the control; after a
    // DirectButton handles the release, controls later in the list do not receive it.
    bool direct = c->GetTypeName() == L"DirectButton";
    c->OnLButtonUp(msg, x, y);
    if (direct) break;
  }
}

void CControlList::OnRButtonUp(UINT msg, int x, int y) {
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->HitTest(x, y)) controls_[i]->OnRButtonUp(msg, x, y);
}

void CControlList::OnMouseWheel(UINT keys, int delta, int x, int y) {
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->HitTest(x, y)) controls_[i]->OnMouseWheel(keys, delta, x, y);
}

void CControlList::LeaveSequence(CBaseElementCtl* control) {
  // The control is told first; then the tooltip is cleared (wParam 0) and the cursor is set to the
  // one the leaving control reports.
  control->OnMouseLeave();
  if (ownerWindow_) {
    SendMessageW(ownerWindow_, UIM_TOOLTIP, 0, 0);
    SendMessageW(ownerWindow_, UIM_SETCURSOR, reinterpret_cast<WPARAM>(control->GetCursor()), 0);
  }
}

void CControlList::OnMouseMove(UINT msg, int x, int y) {
  CBaseElementCtl* now = nullptr;
  // The last hit wins, which is the control painted last and so drawn on top.
  for (const auto& c : controls_)
    if (c->HitTest(x, y)) now = c.get();
  CBaseElementCtl* before = hovered_;
  // A hovered control removed by an earlier handler is treated as if nothing had been hovered.
  if (before && !Contains(before)) before = nullptr;  // removed meanwhile
  if (before) {
    // Moving onto a different control always gets a leave; moving onto empty space gets one only
    // if the old control is still visible and enabled.
    bool leave = now ? now != before : (before->IsVisible() && before->IsEnabled());
    if (leave) LeaveSequence(before);
  }
  if (now) {
    // Each move over a control is forwarded, but the tooltip and cursor change only when the
    // pointer enters it.
    now->OnMouseMove(msg, x, y);
    // Entering a panel changes neither the tooltip nor the cursor.
    if (now != before && now->GetTypeName() != L"Panel" && ownerWindow_) {
      std::wstring tipText = now->GetTip();
      // The string lives in a local across the synchronous send, so the pointer passed in lParam
      // stays valid while the owner reads it.
      SendMessageW(ownerWindow_, UIM_TOOLTIP, 1, reinterpret_cast<LPARAM>(tipText.c_str()));
      SendMessageW(ownerWindow_, UIM_SETCURSOR, reinterpret_cast<WPARAM>(now->GetCursor()), 0);
    }
  }
  hovered_ = now;
}

void CControlList::OnMouseLeave() {
  CBaseElementCtl* before = hovered_;
  // Cleared before the leave sequence, so a handler that re-enters the list sees no hovered
  // control.
  hovered_ = nullptr;
  if (before && Contains(before)) LeaveSequence(before);
}

void CControlList::OnKeyDown(UINT key) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->OnKeyDown(key);
}

void CControlList::OnKeyUp(UINT key) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->OnKeyUp(key);
}

void CControlList::OnWindowMoved() {
  // Hidden or disabled controls are not told about window moves.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->IsVisible() && controls_[i]->IsEnabled()) controls_[i]->OnWindowMoved();
}

void CControlList::PreTranslate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->PreTranslate(msg, wParam, lParam, handled);
}

void CControlList::OnTick() {
  // Only visible controls that report they are ticking get the tick.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->IsVisible() && controls_[i]->IsTicking()) controls_[i]->OnTick();
}

LRESULT CControlList::OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->OnTimer(msg, wParam, lParam, handled);
  // Always returns 0; each control reports through handled instead.
  return 0;
}

void CControlList::SetFocusControl(CBaseElementCtl* control) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->SetFocusControl(control);
}

void CControlList::Paint(HDC dc) {
  // Hidden controls are skipped, and later controls paint over earlier ones.
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i]->IsVisible()) controls_[i]->Paint(dc);
}

void CControlList::Relayout(int oldW, int oldH, int newW, int newH) {
  for (size_t i = 0; i < controls_.size(); ++i) controls_[i]->Relayout(oldW, oldH, newW, newH);
}

void CControlList::Offset(int dx, int dy) {
  for (size_t i = 0; i < controls_.size(); ++i) {
    CBaseElementCtl* c = controls_[i].get();
    // Moves through SetPosSize so each control can lay out again, for example a panel moving its
    // children.
    c->SetPosSize(c->left + dx, c->top + dy, c->width, c->height);
  }
}
