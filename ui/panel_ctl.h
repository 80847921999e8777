// A container control: groups controls (kept in window client coordinates),
// moves, lays out, shows and hides them together, and can paint a filled,
// bordered background.
#pragma once
#include "ui/base_element.h"
#include "ui/control_list.h"

class CPanelCtl : public CBaseElementCtl {
 public:
  CPanelCtl(HWND owner, bool layered);
  ~CPanelCtl() override;

  void ParseAttributes(TiXmlElement* element) override;
  void SetVisible(bool on) override;
  void SetFocusControl(CBaseElementCtl* control) override;
  void SetRect(int l, int t, int r, int b) override;
  void SetPosSize(int x, int y, int w, int h) override;
  void OnTick() override;
  void OnWindowMoved() override;
  void OnKeyDown(UINT key) override;
  void OnKeyUp(UINT key) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonDblClk(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnRButtonUp(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  void Relayout(int oldW, int oldH, int newW, int newH) override;
  void OnMouseWheel(UINT keys, int delta, int x, int y) override;
  void PreTranslate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  CControlList* ChildControls() override { return &controls; }

  CControlList controls;
  HBITMAP background = nullptr;
  COLORREF backColor = RGB(255, 255, 255);
  COLORREF borderColor = RGB(255, 255, 255);
  bool border = false;

 protected:
  // Which tags this container accepts (tab lists narrow it).
  virtual void CreateChildren(TiXmlElement* element);
};
