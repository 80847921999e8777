/*
 * A container control that keeps its children in a CControlList and passes input, ticks, timers,
 * focus and painting on to that list. The children hold window client coordinates, not
 * panel-relative ones. So every move or relayout first shifts them back by the panel's old
 * left/top, changes the panel's own rectangle, then shifts them forward by the new left/top.
 * Attributes are parsed before the children are created, so the children are placed against the
 * panel's parsed origin.
 */
#include "ui/panel_ctl.h"
#include "ui/bitmap_util.h"
#include "ui/control_factory.h"
#include "ui/gdi_resource.h"

CPanelCtl::CPanelCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  typeName = L"Panel";
  ticking = true;
  controls.SetOwnerWindow(owner);
}

CPanelCtl::~CPanelCtl() = default;

void CPanelCtl::ParseAttributes(TiXmlElement* element) {
  ParseCommonAttributes(element);
  background = ReadImageAttribute(element, "background");
  backColor = ReadColorAttribute(element, "backcolor");
  borderColor = ReadColorAttribute(element, "bordercolor");
  // The border is on only for the value 1; any other number leaves it off.
  border = ReadIntAttribute(element, "border") == 1;
  // Binds the list to ownerWindow again just before the children are made, so they are created
  // under the owner the panel holds after its common attributes were read.
  controls.SetOwnerWindow(ownerWindow);
  CreateChildren(element);
}

void CPanelCtl::CreateChildren(TiXmlElement* element) {
  // Children are created at the panel's left/top with the panel's own layered flag, so their
  // layout offsets land in window client coordinates.
  CreateChildControls(element, ControlContainer::Panel, ownerWindow, layered, left, top, controls);
}

void CPanelCtl::SetVisible(bool on) {
  // An unchanged state returns at once; otherwise every child is given the same state, so showing
  // the panel also shows a child that was hidden on its own earlier.
  if (visible == on) return;
  visible = on;
  for (size_t i = 0; i < controls.Count(); ++i) controls.At(i)->SetVisible(on);
  Invalidate(true);
}

void CPanelCtl::SetFocusControl(CBaseElementCtl* control) {
  CBaseElementCtl::SetFocusControl(control);
  // The focus is recorded by the base control and also handed to the child list, which may hold
  // the control.
  controls.SetFocusControl(control);
}

// Converts corners to a size: (10, 20, 110, 70) becomes SetPosSize(10, 20, 100, 50).
void CPanelCtl::SetRect(int l, int t, int r, int b) { SetPosSize(l, t, r - l, b - t); }

void CPanelCtl::SetPosSize(int x, int y, int w, int h) {
  // Example: panel at (10, 20) with a child at (15, 25); the child drops to (5, 5), the panel
  // moves to (40, 60), and the child comes back at (45, 65).
  controls.Offset(-left, -top);
  CBaseElementCtl::SetPosSize(x, y, w, h);
  controls.Offset(left, top);
}

void CPanelCtl::Relayout(int oldW, int oldH, int newW, int newH) {
  controls.Offset(-left, -top);
  // The old panel size is taken before the panel is resized, so the children are laid out from the
  // panel's old size to its new one, not the window's.
  int panelOldW = width, panelOldH = height;
  // Children are panel-relative meanwhile: move only the panel's own rectangle.
  RECT r = ComputeRelayout(oldW, oldH, newW, newH);
  CBaseElementCtl::SetPosSize(r.left, r.top, r.right - r.left, r.bottom - r.top);
  controls.Relayout(panelOldW, panelOldH, width, height);
  controls.Offset(left, top);
}

void CPanelCtl::OnTick() { controls.OnTick(); }
void CPanelCtl::OnWindowMoved() { controls.OnWindowMoved(); }
void CPanelCtl::OnKeyDown(UINT key) { controls.OnKeyDown(key); }
void CPanelCtl::OnKeyUp(UINT key) { controls.OnKeyUp(key); }
void CPanelCtl::OnLButtonDown(UINT msg, int x, int y) { controls.OnLButtonDown(msg, x, y); }
void CPanelCtl::OnLButtonDblClk(UINT msg, int x, int y) { controls.OnLButtonDblClk(msg, x, y); }
void CPanelCtl::OnLButtonUp(UINT msg, int x, int y) { controls.OnLButtonUp(msg, x, y); }
void CPanelCtl::OnRButtonUp(UINT msg, int x, int y) { controls.OnRButtonUp(msg, x, y); }
void CPanelCtl::OnMouseMove(UINT msg, int x, int y) { controls.OnMouseMove(msg, x, y); }
void CPanelCtl::OnMouseLeave() { controls.OnMouseLeave(); }
void CPanelCtl::OnMouseWheel(UINT keys, int delta, int x, int y) { controls.OnMouseWheel(keys, delta, x, y); }

void CPanelCtl::PreTranslate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  controls.PreTranslate(msg, wParam, lParam, handled);
}

LRESULT CPanelCtl::OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return controls.OnTimer(msg, wParam, lParam, handled);
}

void CPanelCtl::Paint(HDC dc) {
  // A hidden panel paints nothing, its children included.
  if (!visible) return;
  RECT r = GetRect();
  CGDIResource& gdi = GDIResource();
  int bw = 0, bh = 0;
  BitmapSize(background, &bw, &bh);
  // In layered painting the picture goes first and the optional border over it. In plain painting
  // a rectangle in borderColor and backColor is always drawn, whatever `border` says, and the
  // picture goes on top. Both paths use 10-pixel nine-slice margins on each side of the whole
  // bitmap.
  if (PaintsLayered()) {
    if (background)
      gdi.DrawNineSlice(dc, background, r.left, r.top, r.right, r.bottom, 0, 0, bw, bh, 255, 10, 10, 10, 10);
    if (border) gdi.DrawAlphaRect(dc, r, borderColor, backColor);
  } else {
    gdi.DrawRect(dc, r, borderColor, backColor);
    if (background)
      gdi.DrawNineSlice(dc, background, r.left, r.top, r.right, r.bottom, 0, 0, bw, bh, 255, 10, 10, 10, 10);
  }
  // Children are painted last, over the panel's background.
  controls.Paint(dc);
}
