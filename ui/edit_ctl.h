// Text entry for skinned windows. A layered window cannot show a system edit
// control, so:
// - CLayeredEditCtl paints its text into the layered window and, when
//   clicked, opens a small pop-up window (EditPopWindow) holding a real edit
//   (CMyEditEx) exactly over its text area; losing the focus takes the text
//   back and closes the pop-up.
// - CEditCtl and CSimEditCtl host a system edit as a child of the owner; on a
//   layered owner they paint the child's text themselves.
// - CRichEditCtl places a bordered pop-up window (CEditWindow) with a
//   multi-line edit over its rectangle.
#pragma once
#include <string>
#include "ui/base_element.h"
#include "ui/window_impl.h"

class CLayeredEditCtl;
class CEditHostCtl;

// The system edit inside the layered edit's pop-up.
class CMyEditEx : public CWindowImplBase {
 public:
  explicit CMyEditEx(CLayeredEditCtl* field) : field_(field) {}
  void Forget() { field_ = nullptr; }

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  const wchar_t* GetWndClassName() const override { return L"EDIT"; }

 private:
  CLayeredEditCtl* field_;
};

// The pop-up editor of a layered edit. Lives on the heap from the click until
// its window is destroyed (by the utility window after the edit lost the
// focus); it deletes itself then.
class EditPopWindow : public CWindowImplBase {
 public:
  explicit EditPopWindow(CLayeredEditCtl* field);
  ~EditPopWindow() override;

  HWND Edit() const { return edit_.m_hWnd; }
  // The field goes away or lets the pop-up go: no more calls into it.
  void Forget();
  CLayeredEditCtl* Field() const { return field_; }

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  const wchar_t* GetWndClassName() const override { return L"PlovexEditPopWindow"; }
  void OnFinalMessage(HWND) override;

 private:
  CLayeredEditCtl* field_;
  CMyEditEx edit_;
  HBRUSH brush_;
};

enum { kEditNormal = 0, kEditDown = 1, kEditHover = 2, kEditDisabled = 3 };

class CLayeredEditCtl : public CBaseElementCtl {
 public:
  CLayeredEditCtl(HWND owner, bool layered);
  ~CLayeredEditCtl() override;

  void ParseAttributes(TiXmlElement* element) override;
  // While the pop-up is open, the text being typed.
  std::wstring GetTitle() override;
  void SetTitle(const std::wstring& text) override;
  void SetVisible(bool on) override;
  void SetRect(int l, int t, int r, int b) override;
  void SetPosSize(int x, int y, int w, int h) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  // The field keeps its place when the window is resized.
  void Relayout(int, int, int, int) override {}
  void OnTabKey() override;
  // The keyboard opens the editor as a click does, so typing goes in.
  bool AcceptsFocus() const override;
  void PressByKey() override;
  void OnKeyboardFocus() override { PressByKey(); }

  bool IsPopupOpen() const { return popup != nullptr; }
  HWND PopupWindow() const;
  HWND PopupEdit() const;
  RECT TextRect() const { return textRect; }
  void SetEditState(int s);
  int GetEditState() const { return editState; }

  // Calls from the pop-up.
  void OnPopupChar(WPARAM ch);
  void OnPopupKillFocus();

  RECT textRect = {};
  EditPopWindow* popup = nullptr;
  int editState = kEditNormal;
  bool pressed = false;
  int tabNotify = 0;
  int tabIndex = 0;
  HBITMAP image = nullptr;
  HBITMAP icon = nullptr;
  HBITMAP normalBack = nullptr, hoverBack = nullptr;
  int password = 0;
  int readOnly = 0;
  COLORREF textColor = 0, hoverTextColor = 0, downTextColor = 0;
  COLORREF normalBorder = 0, normalFill = 0, hoverBorder = 0, hoverFill = 0, downFill = 0, downBorder = 0;
  int checkPath = 0;
  int maxLength = 5000;

 private:
  void OpenPopup();
  void ChangeState(int s);
  // Colours of the last state painted (the disabled state keeps them).
  COLORREF paintText_ = 0, paintBorder_ = 0, paintFill_ = 0;
};

// The subclassed system edit of the edit hosts.
class CMEditEx : public CWindowImplBase {
 public:
  explicit CMEditEx(CEditHostCtl* host) : host_(host) {}
  void Forget() { host_ = nullptr; }

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  const wchar_t* GetWndClassName() const override { return L"EDIT"; }

 private:
  CEditHostCtl* host_;
};
using CMyEdit = CMEditEx;

// Common part of CEditCtl and CSimEditCtl: a child system edit of the owner.
class CEditHostCtl : public CBaseElementCtl {
 public:
  CEditHostCtl(HWND owner, bool layered);
  ~CEditHostCtl() override;

  std::wstring GetTitle() override;
  void SetTitle(const std::wstring& text) override;
  void SetVisible(bool on) override;
  void SetRect(int l, int t, int r, int b) override;
  void SetPosSize(int x, int y, int w, int h) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  void OnTabKey() override;

  HWND EditWindow() const { return edit_.m_hWnd; }
  // The child edit's text or caret changed: a layered owner renders again.
  void OnEditChanged();

  COLORREF border = RGB(60, 152, 208);
  HBITMAP normalBack = nullptr, hoverBack = nullptr, icon = nullptr;
  int tabNotify = 0;
  int password = 0;
  int readOnly = 0;
  int rightMargin = 0;
  std::wstring cueText;
  bool hovered = false;

 protected:
  // Creates the child edit with the layout style, the default font and the
  // options read; tells the owner with UIM_EDITCREATED.
  void CreateChildEdit();
  RECT ChildRect() const;
  bool OwnerIsLayered() const;

  CMEditEx edit_;
};

class CEditCtl : public CEditHostCtl {
 public:
  CEditCtl(HWND owner, bool layered) : CEditHostCtl(owner, layered) {}
  void ParseAttributes(TiXmlElement* element) override;
};

class CSimEditCtl : public CEditHostCtl {
 public:
  CSimEditCtl(HWND owner, bool layered);
  void ParseAttributes(TiXmlElement* element) override;
};

class CRichEditCtl;

// The bordered pop-up of a rich edit: a white, rounded frame with a
// multi-line edit inside, drawn through an off-screen bitmap.
class CEditWindow : public CWindowImplBase {
 public:
  explicit CEditWindow(CRichEditCtl* host) : host_(host) {}
  // Posted to bring the window above its owner again.
  static const UINT kRaiseMessage = WM_APP + 0x31;
  HWND Edit() const { return edit_; }
  void Forget() { host_ = nullptr; }

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  const wchar_t* GetWndClassName() const override { return L"EditWindow"; }

 private:
  void PaintFrame(HDC dc);
  CRichEditCtl* host_;
  HWND edit_ = nullptr;
};

class CRichEditCtl : public CBaseElementCtl {
 public:
  CRichEditCtl(HWND owner, bool layered);
  ~CRichEditCtl() override;

  void ParseAttributes(TiXmlElement* element) override;
  std::wstring GetTitle() override;
  void SetTitle(const std::wstring& text) override;
  void SetVisible(bool on) override;
  void SetRect(int l, int t, int r, int b) override;
  void SetPosSize(int x, int y, int w, int h) override;
  void OnWindowMoved() override;
  void Paint(HDC dc) override;

  HWND PopupWindow() const { return window_.m_hWnd; }
  HWND EditWindow() const { return window_.Edit(); }

 private:
  // Puts the pop-up over the control's rectangle in screen coordinates.
  void PlacePopup();
  void ShowPopup();
  CEditWindow window_;
};
