/*
 * Lays out, hit-tests, paints and scrolls a tree of button-like rows. LayoutRows gives every shown
 * item a row in unscrolled window coordinates and marks folded ones invisible. The mouse handlers
 * add scrollY to the point before matching items. Paint draws all rows into an off-screen buffer
 * and copies out the slice that starts at scrollY. hoveredItem and selectedItem are checked with
 * StillThere before use, and changes to rows or selection end in RequestRedraw, which either asks
 * a layered owner to re-render or invalidates the tree's rectangle.
 */
#include "ui/tree_ctl.h"
#include <algorithm>
#include <functional>
#include <vector>
#include "ui/dib_surface.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"

namespace {

// Written by each CTreeCtl::ParseAttributes and read by LastTreeRect, so it holds only the most
// recent tree's rectangle.
RECT g_treeRect = {};

// Layered owners render as a whole; others repaint the rectangle.
void RequestRedraw(CBaseElementCtl* c) {
  HWND owner = c->GetOwnerWindow();
  if (!owner) return;
  if (c->PaintsLayered()) {
    // The lParam of 100 is the opacity in percent, so the owner renders at full opacity.
    PostMessageW(owner, UIM_REDRAW, 0, 100);
  } else {
    RECT r = c->GetRect();
    InvalidateRect(owner, &r, TRUE);
  }
}

// Depth first: the item itself, then each child in turn.
CTreeItemCtl* SearchItem(CTreeItemCtl* item, int x, int y, const CTreeCtl& tree) {
  // LayoutRows marks the children of a folded item invisible, so this check also prunes every
  // subtree under a folded item.
  if (!item->IsVisible() || !item->IsEnabled()) return nullptr;
  RECT r = item->GetRect();
  // A leaf is tested through the tree's PtInRect and an item with children through its own. An
  // item with children is matched before any of its children is looked at.
  if (!item->HasChildren()) return tree.PtInRect(x, y, r.left, r.top, r.right, r.bottom) ? item : nullptr;
  if (item->PtInRect(x, y, r.left, r.top, r.right, r.bottom)) return item;
  for (size_t i = 0; i < item->children.Count(); ++i)
    if (CTreeItemCtl* found = SearchItem(item->Child(i), x, y, tree)) return found;
  return nullptr;
}

}  // namespace

RECT LastTreeRect() { return g_treeRect; }

// ---- item --------------------------------------------------------------------

CTreeItemCtl::CTreeItemCtl(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {
  typeName = L"";
  children.SetOwnerWindow(owner);
}

CTreeItemCtl* CTreeItemCtl::Child(size_t i) const { return static_cast<CTreeItemCtl*>(children.At(i)); }

void CTreeItemCtl::Invalidate(bool redraw) {
  if (redraw) RequestRedraw(this);
}

void CTreeItemCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT r = GetRect();
  if (selected)
    gdi.DrawAlphaRect(dc, r, RGB(204, 222, 245), RGB(204, 222, 245));
  else if (buttonState == kButtonHover || buttonState == kButtonDown)
    gdi.DrawAlphaRect(dc, r, RGB(232, 240, 250), RGB(232, 240, 250));
  // A 14-pixel column at the left edge holds the fold glyph, and the title starts 16 pixels in.
  RECT glyph = {r.left, r.top, r.left + 14, r.bottom};
  if (HasChildren())
    gdi.DrawAlphaText(dc, expanded ? L"-" : L"+", glyph, gdi.GetDefaultFont(), RGB(90, 90, 90),
                      DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  RECT tr = {r.left + 16, r.top, r.right - 4, r.bottom};
  COLORREF colour = buttonState == kButtonDisabled ? RGB(153, 153, 153) : RGB(40, 40, 40);
  gdi.DrawAlphaText(dc, title, tr, gdi.GetDefaultFont(), colour, DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  // Children are painted only while unfolded; LayoutRows has already placed their rows below this
  // one.
  if (expanded) children.Paint(dc);
}

// ---- tree --------------------------------------------------------------------

CTreeCtl::CTreeCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  typeName = L"DUITree";
  items.SetOwnerWindow(owner);
}

CTreeCtl::~CTreeCtl() {
  // Both pointers are cleared before Clear, so they never point into the emptied list.
  hoveredItem = selectedItem = nullptr;
  items.Clear();
}

void CTreeCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  background = ReadImageAttribute(e, "background");
  g_treeRect = GetRect();
  items.SetOwnerWindow(ownerWindow);
}

// Converts edges to a size: SetRect(10, 20, 210, 220) becomes SetPosSize(10, 20, 200, 200), which
// also lays out the rows again.
void CTreeCtl::SetRect(int l, int t, int r, int b) { SetPosSize(l, t, r - l, b - t); }

void CTreeCtl::SetPosSize(int x, int y, int w, int h) {
  CBaseElementCtl::SetPosSize(x, y, w, h);
  LayoutRows();
}

void CTreeCtl::Invalidate(bool redraw) {
  if (redraw) RequestRedraw(this);
}

CTreeItemCtl* CTreeCtl::AddItem(const std::wstring& text, CTreeItemCtl* parent) {
  // Items draw into the tree's own buffer, which keeps alpha: alpha text.
  CTreeItemCtl* item = new CTreeItemCtl(ownerWindow, true);
  item->SetTitle(text);
  item->SetTip(text);
  item->parentItem = parent;
  // Depth sets the indentation: a child of a top-level item has depth 1 and is drawn kIndent
  // pixels further right.
  item->depth = parent ? parent->depth + 1 : 0;
  (parent ? parent->children : items).Add(item);
  LayoutRows();
  Invalidate(true);
  return item;
}

void CTreeCtl::SetExpanded(CTreeItemCtl* item, bool on) {
  // A null item or a request that changes nothing returns early, with no relayout or redraw.
  if (!item || item->expanded == on) return;
  item->expanded = on;
  LayoutRows();
  Invalidate(true);
}

void CTreeCtl::LayoutRows() {
  int row = 0;
  // Recurses through every item, folded or not, so that items under a folded parent get
  // visible=false. Only shown items take a row and advance row.
  std::function<void(CControlList&, bool)> place = [&](CControlList& list, bool shown) {
    for (size_t i = 0; i < list.Count(); ++i) {
      CTreeItemCtl* item = static_cast<CTreeItemCtl*>(list.At(i));
      item->visible = shown;
      if (shown) {
        // Example: with left 10 and depth 2, x = 10 + 4 + 32 = 46. The row ends 4 pixels short of
        // the right edge, its width is clamped at 0 for deep items in a narrow tree, and it is one
        // pixel shorter than kRowHeight.
        int x = left + 4 + item->depth * kIndent;
        item->SetPosSize(x, top + row * kRowHeight, std::max(0, left + width - 4 - x), kRowHeight - 1);
        ++row;
      }
      place(item->children, shown && item->expanded);
    }
  };
  place(items, true);
  rows_ = row;
  // Keeps scrollY within 0 to ContentHeight - height. For example, 10 rows (240 px) in a 200-pixel
  // tree allow at most 40; when all rows fit, scrollY becomes 0.
  scrollY = std::min(std::max(scrollY, 0), std::max(0, ContentHeight() - height));
}

CTreeItemCtl* CTreeCtl::ItemAt(int x, int y) const {
  // Items sit at unscrolled positions, so the client point is first moved into content
  // coordinates.
  y += scrollY;
  for (size_t i = 0; i < items.Count(); ++i)
    if (CTreeItemCtl* found = SearchItem(static_cast<CTreeItemCtl*>(items.At(i)), x, y, *this)) return found;
  return nullptr;
}

void CTreeCtl::OnLButtonDown(UINT msg, int x, int y) {
  CTreeItemCtl* found = ItemAt(x, y);
  if (!found) return;
  // The previous selection is cleared only when it is still in the list and is not the clicked
  // item; a disabled item keeps its disabled state.
  if (StillThere(selectedItem) && selectedItem != found) {
    selectedItem->selected = false;
    if (selectedItem->buttonState != kButtonDisabled) selectedItem->buttonState = kButtonNormal;
  }
  // Item handlers receive the scrolled y, which matches the coordinates the items were laid out
  // in.
  found->OnLButtonDown(msg, x, y + scrollY);
  found->selected = true;
  selectedItem = found;
  Invalidate(true);
}

void CTreeCtl::OnLButtonUp(UINT msg, int x, int y) {
  // Every item under the point (found before any of them folds or unfolds
  // and moves the rows); a click on an item with children folds or unfolds it.
  std::vector<CTreeItemCtl*> under;
  std::function<void(CControlList&)> collect = [&](CControlList& list) {
    for (size_t i = 0; i < list.Count(); ++i) {
      CTreeItemCtl* item = static_cast<CTreeItemCtl*>(list.At(i));
      RECT r = item->GetRect();
      if (item->IsVisible() && item->IsEnabled() && item->PtInRect(x, y + scrollY, r.left, r.top, r.right, r.bottom))
        under.push_back(item);
      collect(item->children);
    }
  };
  collect(items);
  // clicked is read before the item's own OnLButtonUp runs, and each collected item is checked
  // with StillThere again before it is used.
  for (CTreeItemCtl* item : under) {
    if (!StillThere(item)) continue;
    bool clicked = item->pressed && item->buttonState == kButtonDown;
    item->OnLButtonUp(msg, x, y + scrollY);
    if (clicked && item->HasChildren()) SetExpanded(item, !item->expanded);
  }
}

void CTreeCtl::LeaveItem(CTreeItemCtl* item) {
  item->OnMouseLeave();
  if (!ownerWindow) return;
  // A wParam of 0 hides the tooltip.
  SendMessageW(ownerWindow, UIM_TOOLTIP, 0, 0);
  SendMessageW(ownerWindow, UIM_SETCURSOR, reinterpret_cast<WPARAM>(item->GetCursor()), 0);
}

void CTreeCtl::OnMouseMove(UINT msg, int x, int y) {
  CTreeItemCtl* now = ItemAt(x, y);
  CTreeItemCtl* before = StillThere(hoveredItem) ? hoveredItem : nullptr;
  if (before && before != now) LeaveItem(before);
  if (now) {
    now->OnMouseMove(msg, x, y + scrollY);
    // Tooltip text and cursor are sent only when the hovered item changes. tipText lives until the
    // synchronous SendMessageW returns, so the pointer it passes stays valid.
    if (now != before && ownerWindow) {
      std::wstring tipText = now->GetTip();
      SendMessageW(ownerWindow, UIM_TOOLTIP, 1, reinterpret_cast<LPARAM>(tipText.c_str()));
      SendMessageW(ownerWindow, UIM_SETCURSOR, reinterpret_cast<WPARAM>(now->GetCursor()), 0);
    }
  }
  hoveredItem = now;
  // The base handler gets the unscrolled point.
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CTreeCtl::OnMouseLeave() {
  CTreeItemCtl* before = StillThere(hoveredItem) ? hoveredItem : nullptr;
  // hoveredItem is cleared before the leave messages are sent.
  hoveredItem = nullptr;
  if (before) LeaveItem(before);
  CBaseElementCtl::OnMouseLeave();
}

void CTreeCtl::OnMouseWheel(UINT, int delta, int, int) {
  int maxScroll = std::max(0, ContentHeight() - height);
  // delta / WHEEL_DELTA counts whole notches. A delta of 120 scrolls up one row (24 pixels), -240
  // scrolls down two rows, and any partial delta under 120 scrolls nothing. The result is clamped
  // as in LayoutRows.
  int next = std::min(std::max(scrollY - delta / WHEEL_DELTA * kRowHeight, 0), maxScroll);
  if (next == scrollY) return;
  scrollY = next;
  Invalidate(true);
}

void CTreeCtl::Paint(HDC dc) {
  if (!visible || width <= 0 || height <= 0) return;
  // Twice the tree's height, or all rows when they are more, so that every
  // row can be scrolled into view.
  int bufferHeight = std::max(height * 2, ContentHeight());
  CDibSurface buffer;
  if (!buffer.Create(width, bufferHeight)) return;
  // Opaque white, alpha included, so the tree shows on a layered window too.
  DWORD* px = reinterpret_cast<DWORD*>(buffer.bits());
  std::fill(px, px + size_t(width) * size_t(bufferHeight), 0xFFFFFFFFu);
  // Items keep window coordinates: move them onto the buffer while painting.
  std::function<void(CControlList&, int, int)> shift = [&](CControlList& list, int dx, int dy) {
    for (size_t i = 0; i < list.Count(); ++i) {
      CBaseElementCtl* c = list.At(i);
      // Calls the base SetPosSize without virtual dispatch, so the temporary move does not run a
      // control's own SetPosSize override.
      c->CBaseElementCtl::SetPosSize(c->left + dx, c->top + dy, c->width, c->height);
      if (c->ChildControls()) shift(*c->ChildControls(), dx, dy);
    }
  };
  shift(items, -left, -top);
  if (background) GDIResource().DrawImage(buffer.dc(), background, 0, 0, width, bufferHeight, kDrawAlphaBlend, 255);
  items.Paint(buffer.dc());
  shift(items, left, top);
  if (overlay && overlay->IsVisible()) {
    overlay->CBaseElementCtl::SetPosSize(overlay->left - left, overlay->top - top, overlay->width, overlay->height);
    overlay->Paint(buffer.dc());
    overlay->CBaseElementCtl::SetPosSize(overlay->left + left, overlay->top + top, overlay->width, overlay->height);
  }
  // Completes pending GDI drawing into the DIB section before the copy.
  GdiFlush();
  // Copies only the visible slice, buffer rows scrollY to scrollY + height, into the tree's
  // rectangle.
  BitBlt(dc, left, top, width, height, buffer.dc(), 0, scrollY, SRCCOPY);
}
