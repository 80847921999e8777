// The ordered, owning list of controls of a window or a panel, with the
// routing rules for mouse, keys, ticks and painting.
#pragma once
#include <windows.h>
#include <memory>
#include <string>
#include <vector>

class CBaseElementCtl;

class CControlList {
 public:
  CControlList() = default;
  ~CControlList();

  void SetOwnerWindow(HWND hwnd) { ownerWindow_ = hwnd; }
  HWND GetOwnerWindow() const { return ownerWindow_; }

  void Add(CBaseElementCtl* control);  // takes ownership
  void Clear();
  size_t Count() const { return controls_.size(); }
  CBaseElementCtl* At(size_t i) const { return i < controls_.size() ? controls_[i].get() : nullptr; }
  CBaseElementCtl* Hovered() const { return hovered_; }

  // Depth first through panels; exact, case-sensitive id.
  CBaseElementCtl* FindControl(const std::wstring& id) const;
  // Whether `control` still lives in this list or a panel below it.
  bool Contains(const CBaseElementCtl* control) const;
  // The first visible, enabled control under the point, or null.
  CBaseElementCtl* ControlAt(int x, int y) const;

  void OnLButtonDown(UINT msg, int x, int y);
  void OnLButtonDblClk(UINT msg, int x, int y);
  void OnLButtonUp(UINT msg, int x, int y);
  void OnRButtonUp(UINT msg, int x, int y);
  void OnMouseWheel(UINT keys, int delta, int x, int y);
  void OnMouseMove(UINT msg, int x, int y);
  // The hovered control (if any) gets its leave sequence.
  void OnMouseLeave();
  void OnKeyDown(UINT key);
  void OnKeyUp(UINT key);
  void OnWindowMoved();
  void PreTranslate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void OnTick();
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  void SetFocusControl(CBaseElementCtl* control);
  void Paint(HDC dc);
  void Relayout(int oldW, int oldH, int newW, int newH);
  // Moves every control by dx, dy (panels move their children along).
  void Offset(int dx, int dy);

 private:
  void LeaveSequence(CBaseElementCtl* control);

  HWND ownerWindow_ = nullptr;
  std::vector<std::unique_ptr<CBaseElementCtl>> controls_;
  CBaseElementCtl* hovered_ = nullptr;

  CControlList(const CControlList&) = delete;
  CControlList& operator=(const CControlList&) = delete;
};
