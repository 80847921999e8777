// A scrollable, double-buffered container of items with one selected item.
// Items are button-like rows that may hold child items and fold them.
#pragma once
#include <memory>
#include <string>
#include "ui/button_ctl.h"
#include "ui/control_list.h"

class CTreeCtl;

class CTreeItemCtl : public CButtonCtl {
 public:
  CTreeItemCtl(HWND owner, bool layered);

  void Paint(HDC dc) override;
  void Invalidate(bool redraw) override;
  CControlList* ChildControls() override { return &children; }

  bool HasChildren() const { return children.Count() > 0; }
  CTreeItemCtl* Child(size_t i) const;

  CControlList children;
  CTreeItemCtl* parentItem = nullptr;
  int depth = 0;
  bool expanded = false;
  bool selected = false;
};

class CTreeCtl : public CBaseElementCtl {
 public:
  CTreeCtl(HWND owner, bool layered);
  ~CTreeCtl() override;

  void ParseAttributes(TiXmlElement* element) override;
  void SetRect(int l, int t, int r, int b) override;
  void SetPosSize(int x, int y, int w, int h) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void OnMouseWheel(UINT keys, int delta, int x, int y) override;
  void Paint(HDC dc) override;
  void Invalidate(bool redraw) override;
  CControlList* ChildControls() override { return &items; }

  // Adds an item with `text` under `parent` (top level when null); the tree
  // owns it. Rows are laid out again.
  CTreeItemCtl* AddItem(const std::wstring& text, CTreeItemCtl* parent = nullptr);
  // Folds or unfolds an item's children.
  void SetExpanded(CTreeItemCtl* item, bool on);
  // A control painted over the items (owned).
  void SetOverlay(CBaseElementCtl* control) { overlay.reset(control); }
  // The item at a point of the owner's client area (scrolling included).
  CTreeItemCtl* ItemAt(int x, int y) const;
  int ContentHeight() const { return rows_ * kRowHeight; }

  static constexpr int kRowHeight = 24;
  static constexpr int kIndent = 16;

  CControlList items;
  CTreeItemCtl* hoveredItem = nullptr;
  CTreeItemCtl* selectedItem = nullptr;
  HBITMAP background = nullptr;
  std::unique_ptr<CBaseElementCtl> overlay;
  int scrollY = 0;

 private:
  void LayoutRows();
  void LeaveItem(CTreeItemCtl* item);
  bool StillThere(const CTreeItemCtl* item) const { return item && items.Contains(item); }
  int rows_ = 0;
};

// The rectangle of the last tree that read its layout.
RECT LastTreeRect();
