// The common base of every skinned control, and the element part of the
// skinned windows: identity, texts, rectangles (layout and current), state
// flags, event handlers and the default reactions to routed input.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "ui/layout_values.h"

class TiXmlElement;

// Where and how a control draws its title: the font, the text rectangle in
// owner client coordinates and the DrawText format flags.
struct TitlePlacement {
  HFONT font = nullptr;
  RECT rect = {};
  UINT flags = 0;
};

// Anchoring and stretch codes of an element.
class CWindowCtlStyle {
 public:
  std::wstring styleName;
  int xAlignment = layout::kAlignLeft;
  int yAlignment = layout::kAlignTop;
  int xStretch = layout::kStretchNone;
  int yStretch = layout::kStretchNone;
};

// One event slot: a handler without argument and one that takes the id.
struct HandlerRecord {
  std::function<int()> plain;
  std::function<int(const std::wstring&)> withId;
  HandlerRecord() = default;
  HandlerRecord(std::function<int()> f) : plain(std::move(f)) {}                      // NOLINT
  HandlerRecord(std::function<int(const std::wstring&)> f) : withId(std::move(f)) {}  // NOLINT
  bool empty() const { return !plain && !withId; }
};

class CBaseElementCtl : public CWindowCtlStyle {
 public:
  CBaseElementCtl(HWND ownerWindow, bool layered);
  virtual ~CBaseElementCtl();

  virtual void ParseAlignment(TiXmlElement* element);
  virtual void ParseAttributes(TiXmlElement* element);
  virtual std::wstring GetId() const { return id; }
  virtual std::wstring GetName() const { return name; }
  virtual std::wstring GetTitle() { return title; }
  virtual std::wstring GetTip() const { return tip; }
  virtual const std::wstring& GetTypeName() const { return typeName; }
  virtual void SetTitle(const std::wstring& text) { title = text; }
  virtual void SetTip(const std::wstring& text) { tip = text; }
  virtual void SetId(const std::wstring& text) { id = text; }
  virtual void SetName(const std::wstring& text) { name = text; }
  virtual void SetEnabled(bool on) { enabled = on; }
  virtual bool IsVisible() const { return visible; }
  virtual bool IsEnabled() const { return enabled; }
  virtual void SetVisible(bool on);
  virtual void SetTicking(bool on) { ticking = on; }
  virtual bool IsTicking() const { return ticking; }
  virtual void SetFocusControl(CBaseElementCtl* control) { focused = control == this; }
  virtual void SetFocused(bool on) { focused = on; }
  virtual bool IsFocused() const { return focused; }
  virtual void SetState(int s) { state = s; }
  virtual int GetState() const { return state; }
  virtual void SetRect(int l, int t, int r, int b);
  virtual void SetPosSize(int x, int y, int w, int h);
  virtual void SetSpecRect(int l, int t, int r, int b);
  virtual void SetSpecPosSize(int x, int y, int w, int h);
  virtual RECT GetRect() const;
  virtual RECT GetSpecRect() const;
  virtual HCURSOR GetCursor() const { return cursor; }
  virtual void SetCursor(HCURSOR c) { cursor = c; }
  virtual void SetOnPress(const HandlerRecord& h) { onPress = h; }
  virtual void SetOnClick(const HandlerRecord& h) { onClick = h; }
  virtual void SetOnRightClick(const HandlerRecord& h) { onRightClick = h; }
  virtual void SetOnHover(const HandlerRecord& h) { onHover = h; }
  virtual void SetOnLeave(const HandlerRecord& h) { onLeave = h; }
  virtual void SetOnNotify(const HandlerRecord& h) { onNotify = h; }
  virtual void SetOnIdClick(const HandlerRecord& h) { onIdClick = h; }
  // Asks for a repaint: a layered owner re-renders the whole window.
  virtual void Invalidate(bool redraw);
  virtual int MeasureText(const std::wstring& text, HFONT font);
  virtual HWND GetOwnerWindow() const { return ownerWindow; }
  virtual void OnTick() {}
  virtual int OffsetTop(int dy) {
    top += dy;
    return dy;
  }
  // Links answer 1.
  virtual int IsLinkKind() { return 0; }
  virtual void OnWindowMoved() {}
  virtual void OnKeyDown(UINT key) { (void)key; }
  virtual void OnKeyUp(UINT key) { (void)key; }
  virtual void PostPress();
  virtual void PostClick();
  virtual void OnLButtonDown(UINT msg, int x, int y);
  virtual void OnLButtonDblClk(UINT msg, int x, int y);
  virtual void OnLButtonUp(UINT msg, int x, int y);
  virtual void OnRButtonUp(UINT msg, int x, int y);
  virtual void OnMouseMove(UINT msg, int x, int y);
  virtual void OnMouseLeave();
  virtual void Paint(HDC dc) { (void)dc; }
  virtual void Relayout(int oldW, int oldH, int newW, int newH);
  virtual void OnMouseWheel(UINT keys, int delta, int x, int y);
  virtual bool PtInRect(int x, int y, int l, int t, int r, int b) const {
    return l <= x && x <= r && t <= y && y <= b;
  }
  virtual int FireClick();
  virtual int FireRightClick();
  virtual int FireNotify();
  virtual int FirePress();
  virtual void PostNotify();
  virtual void OnTabKey() {}
  virtual int FireIdClick();
  virtual void PreTranslate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual void SetHighlight() {}
  virtual void ClearHighlight() {}
  virtual LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual void ParseCommonAttributes(TiXmlElement* element);

  // Not in the virtual table of the kinds: plumbing of containers.
  void SetOwnerWindow(HWND hwnd) { ownerWindow = hwnd; }
  bool IsLayered() const { return layered; }
  // Whether painting and redraw requests must keep to the layered window's
  // rules: the flag, or an owner that is drawn through UpdateLayeredWindow
  // (GDI text would leave holes there, and a rectangle invalidated there is
  // never repainted).
  bool PaintsLayered() const;
  // The display scale of the owner window (96 without a skinned owner):
  // what the control places in device pixels (a pop-up editor) uses it.
  int OwnerDpi() const;
  // Under the mouse: visible, enabled and inside the current rectangle.
  bool HitTest(int x, int y) const;
  // How the title is drawn; false for kinds that draw no title text.
  virtual bool GetTitlePlacement(TitlePlacement* out) {
    (void)out;
    return false;
  }
  // Keyboard: whether the control can take the focus now (Tab stops on it),
  // what Enter and Space do to it, and what it does when the keyboard
  // brings the focus to it. Plain controls take no focus.
  virtual bool AcceptsFocus() const { return false; }
  virtual void PressByKey() {}
  virtual void OnKeyboardFocus() {}
  // Children for the id search and the routing; none for plain controls.
  virtual class CControlList* ChildControls() { return nullptr; }

  // Layout reads used by every kind (the program's module, image type 6000).
  std::wstring ReadStringAttribute(TiXmlElement* element, const char* attr);
  int ReadIntAttribute(TiXmlElement* element, const char* attr);
  COLORREF ReadColorAttribute(TiXmlElement* element, const char* attr);
  layout::Edges ReadRectAttribute(TiXmlElement* element, const char* attr);
  HBITMAP ReadImageAttribute(TiXmlElement* element, const char* attr);
  static int ParseAlignmentWord(const std::wstring& word, int fallback) {
    return layout::ParseAlignmentWord(word, fallback);
  }
  static int ParseStretchWord(const std::wstring& word) { return layout::ParseStretchWord(word); }
  static UINT ParseTextAlignment(const std::wstring& word) { return layout::ParseTextAlignment(word); }

  // The layout rule: where the current rectangle goes when the parent's size
  // changes from old to new.
  RECT ComputeRelayout(int oldW, int oldH, int newW, int newH) const;

  // Fires a slot: the plain form, else (when allowed) the id form; -1 when empty.
  int Fire(const HandlerRecord& record, bool idFormFallback);

  HWND ownerWindow;
  std::wstring id;
  std::wstring name;
  std::wstring title;
  std::wstring typeName;
  std::wstring tip;
  DWORD style = 0;
  DWORD styleEx = 0;
  int left = 0, top = 0;
  int specLeft = 0, specTop = 0;
  int width = 0, height = 0;
  int specWidth = 0, specHeight = 0;
  int originX = 0, originY = 0;
  bool enabled = true;
  bool ticking = false;
  bool focused = false;
  bool visible = true;
  int state = 0;
  HCURSOR cursor;
  bool layered;
  HandlerRecord onPress, onClick, onRightClick, onHover, onLeave, onNotify, onIdClick;
  // What a screen reader hears (ui/accessible_window.h): a name set by the
  // window replaces the one the title or tip gives; a control left out of
  // the tree is either decoration or read out by another control (set
  // before a reader may ask, so that child ids stay stable).
  std::wstring accessibleName;
  bool accessibleHidden = false;

 private:
  CBaseElementCtl(const CBaseElementCtl&) = delete;
  CBaseElementCtl& operator=(const CBaseElementCtl&) = delete;
};

// The module whose resources hold the layouts and skin images (the program).
HMODULE UiResourceModule();
void SetUiResourceModule(HMODULE module);
