/*
 * Implements the behaviour every skinned control shares. It reads layout attributes from a TinyXML
 * element and keeps two rectangles: the spec one from the layout, and the current one that
 * relayout and the setters move. It also sends redraw requests to the owner window and supplies
 * the default event reactions. Parsing fills identity, texts, both rectangles and the anchoring
 * codes, and ComputeRelayout later derives the current rectangle from those codes when the parent
 * resizes. Input handlers mostly post UIM_* messages carrying the control pointer to the owner,
 * while Fire runs a stored handler synchronously. The resource module is a file-level setting
 * shared by all controls.
 */
#include "ui/base_element.h"
#include <tinyxml.h>
#include "ui/gdi_resource.h"
#include "ui/skin_window.h"
#include "ui/ui_messages.h"

namespace {
// Null until SetUiResourceModule is called; images read before that come from the executable,
// because ReadImageAttribute asks for the module at each call.
HMODULE g_resourceModule = nullptr;
}

// Falls back to the executable's own module, since GetModuleHandleW with null returns the module
// that created the process.
HMODULE UiResourceModule() { return g_resourceModule ? g_resourceModule : GetModuleHandleW(nullptr); }
void SetUiResourceModule(HMODULE module) { g_resourceModule = module; }

// The cursor starts as a stock system cursor. The layered flag forces layered painting, but an
// owner can also require it (see PaintsLayered).
CBaseElementCtl::CBaseElementCtl(HWND owner, bool isLayered)
    : ownerWindow(owner), cursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))), layered(isLayered) {}

CBaseElementCtl::~CBaseElementCtl() = default;

// ---- layout reads ----------------------------------------------------------

std::wstring CBaseElementCtl::ReadStringAttribute(TiXmlElement* element, const char* attr) {
  return layout::ReadString(element, attr);
}

int CBaseElementCtl::ReadIntAttribute(TiXmlElement* element, const char* attr) { return layout::ReadInt(element, attr); }

COLORREF CBaseElementCtl::ReadColorAttribute(TiXmlElement* element, const char* attr) {
  return layout::ReadColor(element, attr);
}

layout::Edges CBaseElementCtl::ReadRectAttribute(TiXmlElement* element, const char* attr) {
  return layout::ReadEdges(element, attr);
}

// A missing or empty attribute yields a null bitmap without touching the resource loader, so
// callers can test the result for "no picture".
HBITMAP CBaseElementCtl::ReadImageAttribute(TiXmlElement* element, const char* attr) {
  std::wstring imageName = ReadStringAttribute(element, attr);
  if (imageName.empty()) return nullptr;
  return GDIResource().LoadImageResource(UiResourceModule(), imageName.c_str(), kSkinImageType);
}

// Unknown or missing alignment words fall back to left and top; stretch words are passed to
// ParseStretchWord with no fallback given here.
void CBaseElementCtl::ParseAlignment(TiXmlElement* element) {
  xAlignment = ParseAlignmentWord(ReadStringAttribute(element, "xAlignment"), layout::kAlignLeft);
  yAlignment = ParseAlignmentWord(ReadStringAttribute(element, "yAlignment"), layout::kAlignTop);
  xStretch = ParseStretchWord(ReadStringAttribute(element, "xStretch"));
  yStretch = ParseStretchWord(ReadStringAttribute(element, "yStretch"));
}

// The spec rectangle and the current rectangle start equal. Relayout later moves only the current
// one, while the spec values keep the layout's numbers for right and bottom anchoring. Style
// attributes are read as integers and reinterpreted as DWORD bit sets.
void CBaseElementCtl::ParseCommonAttributes(TiXmlElement* element) {
  id = ReadStringAttribute(element, "id");
  name = ReadStringAttribute(element, "name");
  title = ReadStringAttribute(element, "title");
  tip = ReadStringAttribute(element, "tip");
  style = DWORD(ReadIntAttribute(element, "style"));
  styleEx = DWORD(ReadIntAttribute(element, "style_ex"));
  int l = ReadIntAttribute(element, "left");
  int t = ReadIntAttribute(element, "top");
  int w = ReadIntAttribute(element, "width");
  int h = ReadIntAttribute(element, "height");
  specLeft = left = l;
  specTop = top = t;
  specWidth = width = w;
  specHeight = height = h;
  ParseAlignment(element);
}

// Kinds with extra attributes override this and call ParseCommonAttributes themselves.
void CBaseElementCtl::ParseAttributes(TiXmlElement* element) { ParseCommonAttributes(element); }

// ---- geometry --------------------------------------------------------------

void CBaseElementCtl::SetRect(int l, int t, int r, int b) {
  left = l;
  top = t;
  width = r - l;
  height = b - t;
}

void CBaseElementCtl::SetPosSize(int x, int y, int w, int h) {
  left = x;
  top = y;
  width = w;
  height = h;
}

void CBaseElementCtl::SetSpecRect(int l, int t, int r, int b) {
  specLeft = l;
  specTop = t;
  specWidth = r - l;
  specHeight = b - t;
}

void CBaseElementCtl::SetSpecPosSize(int x, int y, int w, int h) {
  specLeft = x;
  specTop = y;
  specWidth = w;
  specHeight = h;
}

// The current rectangle is offset by originX and originY while the spec rectangle is not, so the
// two differ once an origin is set.
RECT CBaseElementCtl::GetRect() const {
  RECT r = {left + originX, top + originY, left + originX + width, top + originY + height};
  return r;
}

RECT CBaseElementCtl::GetSpecRect() const {
  RECT r = {specLeft, specTop, specLeft + specWidth, specTop + specHeight};
  return r;
}

// Hidden or disabled controls never take the mouse; PtInRect counts points on the right and bottom
// edges as inside.
bool CBaseElementCtl::HitTest(int x, int y) const {
  if (!visible || !enabled) return false;
  RECT r = GetRect();
  return PtInRect(x, y, r.left, r.top, r.right, r.bottom);
}

// Right or bottom alignment treats specLeft and specTop as distances from the parent's far edge:
// newW 800 and specLeft 120 give x 680. Centring uses the width before stretching: newW 800 and
// width 200 give x 300. Scale keeps the proportion (width 100, parent 400 to 600, gives 150) and
// keeps the width when oldW is 0. Fill adds the growth (100 + 600 - 400 = 300). An unanchored axis
// keeps its current position.
RECT CBaseElementCtl::ComputeRelayout(int oldW, int oldH, int newW, int newH) const {
  int x = left;
  if (xAlignment == layout::kAlignRight)
    x = newW - specLeft;
  else if (xAlignment == layout::kAlignCenter)
    x = (newW - width) / 2;
  int y = top;
  if (yAlignment == layout::kAlignBottom)
    y = newH - specTop;
  else if (yAlignment == layout::kAlignCenter)
    y = (newH - height) / 2;

  int w = width;
  if (xStretch == layout::kStretchScale)
    w = oldW ? int(double(width) * double(newW) / double(oldW)) : width;
  else if (xStretch == layout::kStretchFill)
    w = width + newW - oldW;
  int h = height;
  if (yStretch == layout::kStretchScale)
    h = oldH ? int(double(height) * double(newH) / double(oldH)) : height;
  else if (yStretch == layout::kStretchFill)
    h = height + newH - oldH;
  RECT r = {x, y, x + w, y + h};
  return r;
}

// Applies the result to the current rectangle only; the spec rectangle stays as parsed.
void CBaseElementCtl::Relayout(int oldW, int oldH, int newW, int newH) {
  RECT r = ComputeRelayout(oldW, oldH, newW, newH);
  SetPosSize(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// ---- state and redraw ------------------------------------------------------

void CBaseElementCtl::SetVisible(bool on) {
  // Nothing is repainted when the value is unchanged. On a change the current rectangle is
  // invalidated, which also clears the area a control that was just hidden used to cover.
  if (visible == on) return;
  visible = on;
  Invalidate(true);
}

bool CBaseElementCtl::PaintsLayered() const {
  if (layered) return true;
  if (!ownerWindow) return false;
  // The owner counts as layered when its window object is an update window that reports layered
  // drawing; a handle with no such object gives false.
  auto* window = dynamic_cast<CUpdateWindowBase*>(CWindowImplBase::FromHandle(ownerWindow));
  return window && window->HasLayeredDrawing();
}

int CBaseElementCtl::OwnerDpi() const {
  if (!ownerWindow) return kLayoutDpi;
  auto* window = dynamic_cast<CSkinWindowBase*>(CWindowImplBase::FromHandle(ownerWindow));
  return window ? window->Dpi() : kLayoutDpi;
}

// redraw false or no owner makes this a no-op. A layered owner gets a posted request to redraw the
// whole window; otherwise only the current rectangle is invalidated, with its background erased.
void CBaseElementCtl::Invalidate(bool redraw) {
  if (!redraw || !ownerWindow) return;
  if (PaintsLayered()) {
    PostMessageW(ownerWindow, UIM_REDRAW, 0, 100);
  } else {
    RECT r = GetRect();
    InvalidateRect(ownerWindow, &r, TRUE);
  }
}

// Returns 0 when no device context is available. The given font is selected only for the
// measurement and the previous one is restored before the DC is released; only the width is
// returned.
int CBaseElementCtl::MeasureText(const std::wstring& text, HFONT font) {
  HDC dc = GetDC(ownerWindow);
  if (!dc) return 0;
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size = {};
  GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(ownerWindow, dc);
  return size.cx;
}

// ---- events ----------------------------------------------------------------

int CBaseElementCtl::Fire(const HandlerRecord& record, bool idFormFallback) {
  // The base Fire* methods below pass false and leave the id form to FireIdClick; kinds may
  // override them to allow it.
  if (record.plain) return record.plain();
  if (idFormFallback && record.withId) return record.withId(id);
  return -1;
}

void CBaseElementCtl::PostPress() {
  // The control's own pointer travels in wParam, so the control has to stay alive until the owner
  // has handled the posted message.
  if (ownerWindow) PostMessageW(ownerWindow, UIM_PRESS, reinterpret_cast<WPARAM>(this), 0);
}

void CBaseElementCtl::PostClick() {
  if (ownerWindow) PostMessageW(ownerWindow, UIM_CLICK, reinterpret_cast<WPARAM>(this), 0);
}

void CBaseElementCtl::PostNotify() {
  if (ownerWindow) PostMessageW(ownerWindow, UIM_NOTIFY, reinterpret_cast<WPARAM>(this), 0);
}

void CBaseElementCtl::OnLButtonDown(UINT, int, int) {}
// A double click is reported as a press; a single button down or up does nothing at this level.
void CBaseElementCtl::OnLButtonDblClk(UINT, int, int) { PostPress(); }
void CBaseElementCtl::OnLButtonUp(UINT, int, int) {}

void CBaseElementCtl::OnRButtonUp(UINT, int, int) {
  if (ownerWindow) PostMessageW(ownerWindow, UIM_RCLICK, reinterpret_cast<WPARAM>(this), 0);
}

// Hover and leave fire their handlers synchronously and ignore the result.
void CBaseElementCtl::OnMouseMove(UINT, int, int) { Fire(onHover, false); }
void CBaseElementCtl::OnMouseLeave() { Fire(onLeave, false); }
void CBaseElementCtl::OnMouseWheel(UINT, int, int, int) {}

int CBaseElementCtl::FireClick() { return Fire(onClick, false); }
int CBaseElementCtl::FireRightClick() { return Fire(onRightClick, false); }
int CBaseElementCtl::FireNotify() { return Fire(onNotify, false); }
int CBaseElementCtl::FirePress() { return Fire(onPress, false); }
int CBaseElementCtl::FireIdClick() { return Fire(onIdClick, true); }

void CBaseElementCtl::PreTranslate(UINT, WPARAM, LPARAM, BOOL&) {}

LRESULT CBaseElementCtl::OnTimer(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
