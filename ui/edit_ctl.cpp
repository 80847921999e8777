/*
 * Implements three kinds of text fields. The layered edit draws itself and opens a pop-up holding
 * a real EDIT only while typing: a press opens it over the text area, scaled to the owner's scale;
 * losing focus copies the text back, hides the pop-up and leaves its destruction to a posted
 * message. Edit hosts keep a subclassed child EDIT over the control and, when the owner is layered
 * and cannot show child windows, paint its text, selection and caret themselves. The rich edit
 * sits in a separate pop-up placed at the owner's screen position.
 */
#include "ui/edit_ctl.h"
#include <algorithm>
#include "app/global.h"
#include "ui/bitmap_util.h"
#include "ui/display_dpi.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"

namespace {

// Drawn once per character in place of a password's text.
const wchar_t kBullet = 0x25CF;

std::wstring WindowText(HWND hwnd) {
  if (!hwnd || !IsWindow(hwnd)) return std::wstring();
  int n = GetWindowTextLengthW(hwnd);
  // One extra slot holds the terminator; the string is then cut to the count GetWindowTextW
  // actually copied, and a negative result gives an empty string.
  std::wstring text(size_t(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, &text[0], n + 1);
  text.resize(size_t(std::max(n, 0)));
  return text;
}

}  // namespace

// ---- pop-up edit -------------------------------------------------------------

BOOL CMyEditEx::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_CHAR: {
      // The field sees every character first, Enter, Tab and Esc included, before they are
      // swallowed below.
      if (field_) field_->OnPopupChar(wParam);
      if (wParam == VK_RETURN || wParam == VK_TAB || wParam == VK_ESCAPE) {
        // Enter, Tab and Esc end the entry, as leaving a field of a form
        // does; Tab and Shift+Tab go on to the next or previous control.
        result = 0;
        CLayeredEditCtl* field = field_;
        HWND owner = field ? field->GetOwnerWindow() : nullptr;
        if (owner && IsWindow(owner)) {
          // Posted with 1 to step forward, or 0 to step back while Shift is held, so the step runs
          // after focus has moved to the owner.
          if (wParam == VK_TAB) PostMessageW(owner, UIM_FOCUSSTEP, GetKeyState(VK_SHIFT) < 0 ? 0 : 1, 0);
          // Taking focus away makes the edit receive WM_KILLFOCUS, which closes the pop-up through
          // the field.
          SetFocus(owner);
        }
        return TRUE;
      }
      // Ctrl+A arrives as the character 1.
      if (wParam == 1) {  // Ctrl+A selects everything
        SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
        result = 0;
        return TRUE;
      }
      return FALSE;
    }
    case WM_KILLFOCUS: {
      // The edit handles losing focus first; then the field copies the text and takes the pop-up
      // down.
      result = DefWindowProc(msg, wParam, lParam);
      if (CLayeredEditCtl* field = field_) field->OnPopupKillFocus();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

namespace {
HBRUSH PopupBrush() {
  // One brush shared by all pop-ups, created on first use and kept for the life of the process.
  static HBRUSH brush = CreateSolidBrush(RGB(40, 39, 43));
  return brush;
}
}  // namespace

EditPopWindow::EditPopWindow(CLayeredEditCtl* field) : field_(field), edit_(field), brush_(PopupBrush()) {}

EditPopWindow::~EditPopWindow() {
  // The subclassed edit stops calling back into the field before the object goes.
  edit_.Forget();
  field_ = nullptr;
}

void EditPopWindow::Forget() {
  field_ = nullptr;
  edit_.Forget();
}

// The window owns this object: it deletes itself once its window is gone, so nothing else may
// delete it while the window exists.
void EditPopWindow::OnFinalMessage(HWND) { delete this; }

BOOL EditPopWindow::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
  switch (msg) {
    case WM_CREATE: {
      RECT client = {};
      GetClientRect(hwnd, &client);
      DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
      if (field_ && field_->password) style |= ES_PASSWORD;  // typed secrets stay hidden
      HWND edit = CreateWindowExW(0, L"EDIT", L"", style, 0, 0, client.right, client.bottom, hwnd,
                                  reinterpret_cast<HMENU>(1), Module(), nullptr);
      // Returning -1 from WM_CREATE makes window creation fail, which CreateWnd reports to
      // OpenPopup.
      if (!edit) {
        result = -1;
        return TRUE;
      }
      // Subclassed so its characters and focus loss go through CMyEditEx to the field.
      edit_.SubclassHwnd(edit);
      HFONT font = GDIResource().GetDefaultFont();
      // The pop-up is a real window sized in device pixels, so its font is scaled to the owner's
      // scale.
      if (field_) font = GDIResource().FontAtDpi(font, field_->OwnerDpi());
      SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      SetFocus(edit);
      result = 0;
      return TRUE;
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkColor(dc, RGB(45, 41, 85));
      // The returned brush paints the edit's background behind the text.
      result = reinterpret_cast<LRESULT>(brush_);
      return TRUE;
    }
    case WM_ERASEBKGND: {
      RECT client = {};
      GetClientRect(hwnd, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, brush_);
      // Nonzero tells the system the background has been erased.
      result = 1;
      return TRUE;
    }
    case WM_CLOSE:
      // Destroying the window leads to OnFinalMessage, which deletes this object.
      DestroyWindow(hwnd);
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}

// ---- layered edit ---------------------------------------------------------------

CLayeredEditCtl::CLayeredEditCtl(HWND owner, bool) : CBaseElementCtl(owner, true) {}

CLayeredEditCtl::~CLayeredEditCtl() {
  if (!popup) return;
  EditPopWindow* p = popup;
  popup = nullptr;
  // Detached first, so the messages the window gets while it is being destroyed, such as losing
  // focus, no longer reach this field.
  p->Forget();
  if (p->m_hWnd && IsWindow(p->m_hWnd))
    DestroyWindow(p->m_hWnd);  // deletes the object with its window
  else
    delete p;
}

// SetPosSize at the end works out textRect from the parsed position and icon, so the icon must be
// read before it.
void CLayeredEditCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  tabNotify = ReadIntAttribute(e, "tab");
  tabIndex = ReadIntAttribute(e, "index");
  normalBack = ReadImageAttribute(e, "normalBack");
  hoverBack = ReadImageAttribute(e, "hoverBack");
  image = ReadImageAttribute(e, "image");
  icon = ReadImageAttribute(e, "icon");
  password = ReadIntAttribute(e, "pWd");
  readOnly = ReadIntAttribute(e, "readonly");
  textColor = ReadColorAttribute(e, "textcolor");
  hoverTextColor = ReadColorAttribute(e, "hovertext");
  downTextColor = ReadColorAttribute(e, "downtext");
  checkPath = ReadIntAttribute(e, "checkpath");
  normalBorder = ReadColorAttribute(e, "bgnormalborder");
  normalFill = ReadColorAttribute(e, "bgnormalbrush");
  hoverBorder = ReadColorAttribute(e, "bghoverborder");
  hoverFill = ReadColorAttribute(e, "bghoverbrush");
  downFill = ReadColorAttribute(e, "bgdownbrush");
  downBorder = ReadColorAttribute(e, "bgdownborder");
  SetPosSize(left, top, width, height);
}

HWND CLayeredEditCtl::PopupWindow() const { return popup ? popup->m_hWnd : nullptr; }
HWND CLayeredEditCtl::PopupEdit() const { return popup ? popup->Edit() : nullptr; }

std::wstring CLayeredEditCtl::GetTitle() {
  // While the pop-up is open its EDIT holds the live text, so that text is copied into title
  // first.
  if (popup && popup->Edit()) title = WindowText(popup->Edit());
  return title;
}

void CLayeredEditCtl::SetTitle(const std::wstring& text) {
  title = text;
  if (popup && popup->Edit()) SetWindowTextW(popup->Edit(), text.c_str());
  Invalidate(true);
}

// Only the flag changes here; moving focus to the owner makes an open pop-up lose focus and close
// through OnPopupKillFocus.
void CLayeredEditCtl::SetVisible(bool on) {
  visible = on;
  // A hidden field cannot keep an editor open over it.
  if (!on && popup && ownerWindow && IsWindow(ownerWindow)) SetFocus(ownerWindow);
}

void CLayeredEditCtl::SetRect(int l, int t, int r, int b) { SetPosSize(l, t, r - l, b - t); }

void CLayeredEditCtl::SetPosSize(int x, int y, int w, int h) {
  CBaseElementCtl::SetPosSize(x, y, w, h);
  int iw = 0, ih = 0;
  // With an icon, the text starts 10 past the icon's width and 10 from the top: x=0, w=200, h=40
  // and a 24-wide icon give 34,10 to 190,38; without an icon it is 10,8 to 190,32.
  if (icon && BitmapSize(icon, &iw, &ih))
    textRect = RECT{x + iw + 10, y + 10, x + w - 10, y + h - 2};
  else
    textRect = RECT{x + 10, y + 8, x + w - 10, y + h - 8};
}

void CLayeredEditCtl::ChangeState(int s) {
  // Mouse-driven changes are ignored while the pop-up is open, so hover and leave do not repaint
  // under the editor; SetEditState below changes the state in any case.
  if (popup || editState == s) return;
  editState = s;
  Invalidate(true);
}

void CLayeredEditCtl::SetEditState(int s) {
  if (editState == s) return;
  editState = s;
  Invalidate(true);
}

void CLayeredEditCtl::OnMouseMove(UINT msg, int x, int y) {
  // A disabled field stays disabled; otherwise it shows Down while the button is held, and Hover
  // when it is not.
  if (editState != kEditDisabled) ChangeState(pressed ? kEditDown : kEditHover);
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CLayeredEditCtl::OnMouseLeave() {
  pressed = false;
  if (editState != kEditDisabled) ChangeState(kEditNormal);
  CBaseElementCtl::OnMouseLeave();
}

void CLayeredEditCtl::OnLButtonUp(UINT, int, int) {
  // Hidden or disabled fields ignore the release, and pressed keeps its value.
  if (!visible || editState == kEditDisabled) return;
  int old = editState;
  ChangeState(kEditHover);
  // The state is read before ChangeState, which does nothing while the pop-up is open; a release
  // that ends a press begun here (Down and pressed) posts a click.
  if (pressed && old == kEditDown) PostClick();
  pressed = false;
}

void CLayeredEditCtl::OnLButtonDown(UINT, int, int) {
  if (editState == kEditDisabled) return;
  pressed = true;
  // The state is set before the pop-up opens; while the pop-up is open ChangeState is blocked, so
  // the state stays Down until OnPopupKillFocus resets it.
  ChangeState(kEditDown);
  if (!popup) OpenPopup();
}

bool CLayeredEditCtl::AcceptsFocus() const {
  // A read-only field cannot take keyboard focus.
  return visible && enabled && editState != kEditDisabled && !readOnly;
}

void CLayeredEditCtl::PressByKey() {
  if (!AcceptsFocus()) return;
  if (!popup) OpenPopup();
}

void CLayeredEditCtl::OpenPopup() {
  if (!ownerWindow || !IsWindow(ownerWindow)) return;
  EditPopWindow* p = new EditPopWindow(this);
  popup = p;
  RECT owner = {};
  GetWindowRect(ownerWindow, &owner);
  int dpi = OwnerDpi();
  // textRect is in layout pixels relative to the owner, so it is scaled and then shifted by the
  // owner's window origin; at 144 dpi, 10,8 to 190,32 becomes 15,12 to 285,48 before the shift.
  RECT r = {ScaleToDpi(textRect.left, dpi), ScaleToDpi(textRect.top, dpi), ScaleToDpi(textRect.right, dpi),
            ScaleToDpi(textRect.bottom, dpi)};
  OffsetRect(&r, owner.left, owner.top);
  // On failure the object never got a window, so it is deleted here directly instead of by
  // OnFinalMessage.
  if (!p->CreateWnd(ownerWindow, r, L"", WS_POPUP | WS_VISIBLE, 0)) {
    popup = nullptr;
    delete p;
    return;
  }
  HWND edit = p->Edit();
  SendMessageW(edit, EM_LIMITTEXT, WPARAM(maxLength), 0);
  SetWindowTextW(edit, title.c_str());
  // The caret goes after the last character, with nothing selected.
  SendMessageW(edit, EM_SETSEL, WPARAM(title.size()), LPARAM(title.size()));
  // Focus is forced only when the SetFocus in WM_CREATE did not already land on the edit.
  if (GetFocus() != edit) {
    SetForegroundWindow(p->m_hWnd);
    SetFocus(edit);
  }
}

void CLayeredEditCtl::OnPopupChar(WPARAM ch) {
  if (ch == VK_RETURN) {
    // Enter raises the tab notice and then posts the notify; Tab raises only the tab notice. The
    // pop-up's character handler then moves focus to the owner, which closes the pop-up.
    OnTabKey();
    PostNotify();
  } else if (ch == VK_TAB) {
    OnTabKey();
  }
  // Every character posts the path check when checkpath is set, not only Enter and Tab.
  if (checkPath && ownerWindow && IsWindow(ownerWindow))
    PostMessageW(ownerWindow, UIM_CHECKPATH, WPARAM(checkPath), 0);
}

void CLayeredEditCtl::OnPopupKillFocus() {
  EditPopWindow* p = popup;
  if (!p) return;
  // The typed text reaches title only here, so it is copied before the window is hidden and
  // detached.
  title = WindowText(p->Edit());
  HWND hwnd = p->m_hWnd;
  ShowWindow(hwnd, SW_HIDE);
  // Detached first, so later messages to the window, including its close, reach no field.
  p->Forget();
  popup = nullptr;
  pressed = false;  // the press ended in the editor
  // Set directly to normal even when the mouse is still over the field, since no mouse event
  // arrives until it moves.
  editState = kEditNormal;
  Invalidate(true);
  // The window goes later, outside its own focus handling: the utility
  // window destroys it and tells the main window; without one, it closes
  // itself.
  HWND utility = Global().utilityWindow;
  if (utility && IsWindow(utility))
    PostMessageW(utility, UIM_CLOSEWINDOW, 0, reinterpret_cast<LPARAM>(hwnd));
  else
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void CLayeredEditCtl::OnTabKey() {
  if (tabNotify && ownerWindow)
    PostMessageW(ownerWindow, UIM_TABKEY, reinterpret_cast<WPARAM>(this), LPARAM(tabIndex));
}

void CLayeredEditCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  switch (editState) {
    // The colours are kept in members, so a disabled field keeps those of the last state it was
    // painted in.
    case kEditNormal: paintText_ = textColor, paintBorder_ = normalBorder, paintFill_ = normalFill; break;
    case kEditDown: paintText_ = downTextColor, paintBorder_ = downBorder, paintFill_ = downFill; break;
    case kEditHover: paintText_ = hoverTextColor, paintBorder_ = hoverBorder, paintFill_ = hoverFill; break;
    default: break;  // disabled: the colours last picked
  }
  RECT r = GetRect();
  // An image replaces the drawn border and fill.
  if (image)
    gdi.DrawImageInRect(dc, image, r, kDrawAlphaBlend, 255);
  else
    gdi.DrawAlphaRect(dc, r, paintBorder_, paintFill_);
  if (title.empty()) return;
  // A password shows one bullet per character; an empty title draws no text at all.
  std::wstring shown = password ? std::wstring(title.size(), kBullet) : title;
  gdi.DrawAlphaText(dc, shown, textRect, gdi.GetDefaultFont(), paintText_, DT_VCENTER | DT_SINGLELINE);
}

// ---- edit hosts ------------------------------------------------------------------

BOOL CMEditEx::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  CEditHostCtl* host = host_;
  // Once the host is detached, every message goes to the edit's own handling.
  if (!host) return FALSE;
  switch (msg) {
    case WM_CHAR:
      // Enter and Tab are taken here and never reach the edit; Enter posts the notify and Tab
      // raises the tab notice.
      if (wParam == VK_RETURN) {
        host->PostNotify();
        result = 0;
        return TRUE;
      }
      if (wParam == VK_TAB) {
        host->OnTabKey();
        result = 0;
        return TRUE;
      }
      if (wParam == 1) {  // Ctrl+A
        SendMessageW(m_hWnd, EM_SETSEL, 0, -1);
        host->OnEditChanged();
        result = 0;
        return TRUE;
      }
      break;
    // Messages that can change the text, the selection or the focus are processed by the edit and
    // then reported to the host.
    case WM_KEYDOWN:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_PASTE:
    case WM_CUT:
    case WM_CLEAR:
    case WM_UNDO:
    case WM_SETTEXT:
    case EM_SETSEL:
    case EM_REPLACESEL:
      break;
    case WM_MOUSEMOVE:
      // Mouse moves matter only while the left button drags a selection.
      if (!(wParam & MK_LBUTTON)) return FALSE;
      break;
    default:
      return FALSE;
  }
  // Let the edit act first, then show what changed.
  result = DefWindowProc(msg, wParam, lParam);
  // Checked again after processing, since the host may have been detached in between.
  if (host_) host_->OnEditChanged();
  return TRUE;
}

CEditHostCtl::CEditHostCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered), edit_(this) {}

CEditHostCtl::~CEditHostCtl() {
  // Detached before the window is destroyed, so its last messages do not reach this host.
  edit_.Forget();
  HWND hwnd = edit_.UnsubclassHwnd();
  if (hwnd && IsWindow(hwnd)) DestroyWindow(hwnd);
}

// True when the control draws for a layered owner.
bool CEditHostCtl::OwnerIsLayered() const { return PaintsLayered(); }

RECT CEditHostCtl::ChildRect() const {
  // The right edge is always 5 in from the control's right edge: with an icon and width 200 the
  // child runs from left+26 to left+195; without one, from left+5 to left+195.
  int inset = icon ? 5 + 16 + 5 : 5;
  return RECT{left + inset, top + 5, left + inset + width - 10 - (inset - 5), top + 5 + height - 6};
}

void CEditHostCtl::CreateChildEdit() {
  // Created once: a second call with a child already there does nothing, and nothing is made
  // without a live owner.
  if (!ownerWindow || !IsWindow(ownerWindow) || edit_.m_hWnd) return;
  DWORD s = style | WS_CHILD | ES_AUTOHSCROLL;
  if (visible) s |= WS_VISIBLE;
  if (password) s |= ES_PASSWORD;
  if (readOnly) s |= ES_READONLY;
  RECT r = ChildRect();
  HWND hwnd = CreateWindowExW(0, L"EDIT", title.c_str(), s, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              ownerWindow, nullptr, CWindowImplBase::Module(), nullptr);
  // If creation fails the control has no child; it paints only its frame, and GetTitle returns the
  // stored title.
  if (!hwnd) return;
  edit_.SubclassHwnd(hwnd);
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GDIResource().GetDefaultFont()), FALSE);
  if (rightMargin > 0) SendMessageW(hwnd, EM_SETMARGINS, EC_RIGHTMARGIN, MAKELPARAM(0, rightMargin));
  if (!cueText.empty()) SendMessageW(hwnd, 0x1501 /* EM_SETCUEBANNER */, FALSE, reinterpret_cast<LPARAM>(cueText.c_str()));
  // Sent, not posted, so the owner knows about the new child before this call returns.
  SendMessageW(ownerWindow, UIM_EDITCREATED, reinterpret_cast<WPARAM>(this), 0);
}

std::wstring CEditHostCtl::GetTitle() {
  if (edit_.m_hWnd) title = WindowText(edit_.m_hWnd);
  return title;
}

void CEditHostCtl::SetTitle(const std::wstring& text) {
  title = text;
  if (edit_.m_hWnd) SetWindowTextW(edit_.m_hWnd, text.c_str());
}

void CEditHostCtl::SetVisible(bool on) {
  if (visible == on) return;
  visible = on;
  // SW_SHOWNA shows the child without activating it.
  if (edit_.m_hWnd) ShowWindow(edit_.m_hWnd, on ? SW_SHOWNA : SW_HIDE);
  OnEditChanged();
}

void CEditHostCtl::SetRect(int l, int t, int r, int b) { SetPosSize(l, t, r - l, b - t); }

void CEditHostCtl::SetPosSize(int x, int y, int w, int h) {
  CBaseElementCtl::SetPosSize(x, y, w, h);
  // Before the child exists only the control's own rectangle changes; CreateChildEdit places the
  // child later from ChildRect.
  if (!edit_.m_hWnd) return;
  RECT r = ChildRect();
  MoveWindow(edit_.m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
}

void CEditHostCtl::OnLButtonDown(UINT, int, int) {
  if (edit_.m_hWnd) SetFocus(edit_.m_hWnd);
}

void CEditHostCtl::OnMouseMove(UINT msg, int x, int y) {
  // Repaints only on the change from not hovered to hovered, and only when a background image can
  // show hover.
  if (!hovered && (normalBack || hoverBack)) {
    hovered = true;
    OnEditChanged();
  }
  hovered = true;
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CEditHostCtl::OnMouseLeave() {
  if (hovered && (normalBack || hoverBack)) {
    hovered = false;
    OnEditChanged();
  }
  hovered = false;
  CBaseElementCtl::OnMouseLeave();
}

void CEditHostCtl::OnTabKey() {
  if (tabNotify && ownerWindow) PostMessageW(ownerWindow, UIM_TABKEY, reinterpret_cast<WPARAM>(this), 0);
}

void CEditHostCtl::OnEditChanged() {
  if (!ownerWindow) return;
  // A layered owner is asked to redraw by a posted message; otherwise the control invalidates
  // itself.
  if (OwnerIsLayered())
    PostMessageW(ownerWindow, UIM_REDRAW, 0, 100);
  else
    Invalidate(true);
}

void CEditHostCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT r = GetRect();
  bool layeredOwner = OwnerIsLayered();
  if (layeredOwner)
    gdi.DrawAlphaRoundRect(dc, r, border, RGB(255, 255, 255));
  else
    gdi.DrawRoundRect(dc, r, border, RGB(255, 255, 255));
  // Uses the hover image while hovered if there is one, and the normal image otherwise.
  HBITMAP back = hovered && hoverBack ? hoverBack : normalBack;
  if (back) gdi.DrawImageInRect(dc, back, r, kDrawAlphaBlend, 255);
  // The 16-pixel icon is centred vertically: a height of 30 puts it at top+7.
  if (icon) gdi.DrawImage(dc, icon, r.left + 5, r.top + (height - 16) / 2, 16, 16, kDrawAlphaBlend, 255);
  if (!layeredOwner || !edit_.m_hWnd) return;  // the child edit shows itself

  // A layered window cannot show its child windows: paint the edit's text,
  // selection and caret from the child's state.
  HWND hwnd = edit_.m_hWnd;
  RECT cr = ChildRect();
  std::wstring text = WindowText(hwnd);
  bool focused = GetFocus() == hwnd;
  HFONT font = gdi.GetDefaultFont();
  if (text.empty()) {
    // When the text is empty and the edit has no focus, the cue text is drawn in its place.
    if (!focused && !cueText.empty())
      gdi.DrawAlphaText(dc, cueText, cr, font, RGB(160, 160, 160), DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  }
  std::wstring shown = password ? std::wstring(text.size(), kBullet) : text;
  DWORD selStart = 0, selEnd = 0;
  SendMessageW(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
  // Clamped to the shown text's length so the substr calls below stay in range.
  selStart = std::min<DWORD>(selStart, DWORD(shown.size()));
  selEnd = std::min<DWORD>(selEnd, DWORD(shown.size()));
  // The caret sits at the selection's end, measured in the same font the text is drawn with.
  int caretX = MeasureText(shown.substr(0, selEnd), font);
  int visibleW = cr.right - cr.left - 2;
  // The text shifts left as far as the caret goes past the visible width: a caret at 250 with a
  // width of 198 shifts it by 52.
  int scroll = std::max(0, caretX - visibleW);
  // Saved so that RestoreDC removes the clip region added below.
  int saved = SaveDC(dc);
  IntersectClipRect(dc, cr.left, cr.top, cr.right, cr.bottom);
  if (focused && selEnd != selStart) {
    int a = MeasureText(shown.substr(0, selStart), font) - scroll;
    int b = caretX - scroll;
    // min and max keep the rectangle positive for a selection made from right to left.
    RECT sel = {cr.left + std::min(a, b), cr.top + 2, cr.left + std::max(a, b), cr.bottom - 2};
    gdi.DrawAlphaRect(dc, sel, RGB(173, 206, 247), RGB(173, 206, 247));
  }
  if (!shown.empty()) {
    RECT tr = {cr.left - scroll, cr.top, cr.right, cr.bottom};
    gdi.DrawAlphaText(dc, shown, tr, font, RGB(30, 30, 30), DT_VCENTER | DT_SINGLELINE);
  }
  if (focused) {
    // A 1-pixel caret, shifted by the same scroll as the text.
    RECT caret = {cr.left + caretX - scroll, cr.top + 3, cr.left + caretX - scroll + 1, cr.bottom - 3};
    gdi.DrawAlphaRect(dc, caret, RGB(0, 0, 0), RGB(0, 0, 0));
  }
  RestoreDC(dc, saved);
}

void CEditCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  tabNotify = ReadIntAttribute(e, "tab");
  border = ReadColorAttribute(e, "border");
  normalBack = ReadImageAttribute(e, "normalBack");
  hoverBack = ReadImageAttribute(e, "hoverBack");
  icon = ReadImageAttribute(e, "icon");
  password = ReadIntAttribute(e, "pWd");
  readOnly = ReadIntAttribute(e, "readonly");
  // The child is created after every attribute is read, because its style uses password and
  // readOnly and its place uses the icon.
  CreateChildEdit();
}

CSimEditCtl::CSimEditCtl(HWND owner, bool isLayered) : CEditHostCtl(owner, isLayered) {
  // "输入网址或您要搜索的关键字": "Enter an address or the words to search for"
  cueText = L"\x8F93\x5165\x7F51\x5740\x6216\x60A8\x8981\x641C\x7D22\x7684\x5173\x952E\x5B57";
}

void CSimEditCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  tabNotify = ReadIntAttribute(e, "tab");
  password = ReadIntAttribute(e, "pWd");
  border = ReadColorAttribute(e, "border");
  normalBack = ReadImageAttribute(e, "normalBack");
  hoverBack = ReadImageAttribute(e, "hoverBack");
  icon = ReadImageAttribute(e, "icon");
  password = ReadIntAttribute(e, "pWd");
  rightMargin = ReadIntAttribute(e, "rightmargin");
  readOnly = ReadIntAttribute(e, "readonly");
  CreateChildEdit();
}

// ---- rich edit -------------------------------------------------------------------------

BOOL CEditWindow::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_CREATE: {
      RECT client = {};
      GetClientRect(hwnd, &client);
      // Inset by 4 on each side, clamped at 0 for a very small client area.
      edit_ = CreateWindowExW(0, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, 4, 4,
                              std::max(0, int(client.right) - 8), std::max(0, int(client.bottom) - 8), hwnd,
                              reinterpret_cast<HMENU>(1), Module(), nullptr);
      if (edit_) SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(GDIResource().GetDefaultFont()), FALSE);
      result = 0;
      return TRUE;
    }
    case WM_SIZE:
      // Keeps the same 4-pixel inset on resize: 100x40 gives a 92x32 edit.
      if (edit_)
        MoveWindow(edit_, 4, 4, std::max(0, int(LOWORD(lParam)) - 8), std::max(0, int(HIWORD(lParam)) - 8), TRUE);
      result = 0;
      return TRUE;
    case WM_ERASEBKGND:
      // Nothing is erased here; WM_PAINT covers the whole client area from an off-screen bitmap.
      result = 1;
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) PaintFrame(dc);
      EndPaint(hwnd, &ps);
      result = 0;
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
      SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
      result = reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
      return TRUE;
    case WM_SETFOCUS:
      // Focus given to the frame window goes on to the edit inside it.
      if (edit_) SetFocus(edit_);
      result = 0;
      return TRUE;
    case kRaiseMessage:
      // Posted by ShowPopup: raises the window again without moving, resizing or activating it.
      SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      result = 0;
      return TRUE;
    case WM_DESTROY:
      // Cleared so that Edit() never hands out a destroyed window's handle.
      edit_ = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

void CEditWindow::PaintFrame(HDC dc) {
  RECT client = {};
  GetClientRect(m_hWnd, &client);
  // Drawn off screen first, so the frame never flickers.
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old = SelectObject(mem, bmp);
  GDIResource().FillRect(mem, client, RGB(255, 255, 255));
  GDIResource().DrawRoundRect(mem, client, RGB(60, 152, 208), RGB(255, 255, 255));
  BitBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, SRCCOPY);
  // The original bitmap is selected back before the bitmap and context are deleted.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

CRichEditCtl::CRichEditCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered), window_(this) {}

CRichEditCtl::~CRichEditCtl() {
  // Detached before its window is destroyed, so the window no longer refers to this control.
  window_.Forget();
  window_.DestroyWnd();
}

void CRichEditCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  // Without a live owner no pop-up is made, and the control keeps its text only in title.
  if (!ownerWindow || !IsWindow(ownerWindow)) return;
  POINT origin = {left, top};
  // The pop-up is a top-level window, so the control's position is turned from the owner's client
  // coordinates into screen coordinates.
  ClientToScreen(ownerWindow, &origin);
  RECT r = {origin.x, origin.y, origin.x + width, origin.y + height};
  // Shown with its owner (the owner may still be hidden while it is built).
  DWORD s = WS_POPUP | WS_CLIPCHILDREN | (IsWindowVisible(ownerWindow) ? WS_VISIBLE : 0);
  window_.CreateWnd(ownerWindow, r, L"", s, 0);
  // Text parsed from the layout goes into the new edit.
  if (window_.Edit() && !title.empty()) SetWindowTextW(window_.Edit(), title.c_str());
}

std::wstring CRichEditCtl::GetTitle() {
  if (window_.Edit()) title = WindowText(window_.Edit());
  return title;
}

void CRichEditCtl::SetTitle(const std::wstring& text) {
  title = text;
  if (window_.Edit()) SetWindowTextW(window_.Edit(), text.c_str());
}

void CRichEditCtl::SetVisible(bool on) {
  if (visible == on) return;
  visible = on;
  if (window_.m_hWnd) {
    // Showing waits until the owner is on screen; until then Paint shows the pop-up once the owner
    // appears.
    if (on && ownerWindow && IsWindowVisible(ownerWindow)) {
      ShowPopup();
    } else if (!on) {
      ShowWindow(window_.m_hWnd, SW_HIDE);
    }
  }
}

void CRichEditCtl::PlacePopup() {
  if (!window_.m_hWnd || !ownerWindow) return;
  POINT origin = {left, top};
  ClientToScreen(ownerWindow, &origin);
  // Moves and resizes the pop-up without changing its stacking or activation.
  SetWindowPos(window_.m_hWnd, nullptr, origin.x, origin.y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void CRichEditCtl::SetRect(int l, int t, int r, int b) { SetPosSize(l, t, r - l, b - t); }

void CRichEditCtl::SetPosSize(int x, int y, int w, int h) {
  CBaseElementCtl::SetPosSize(x, y, w, h);
  PlacePopup();
}

void CRichEditCtl::OnWindowMoved() { PlacePopup(); }

void CRichEditCtl::Paint(HDC) {
  // The pop-up paints itself; it appears once its owner is on screen.
  if (!visible || !window_.m_hWnd || !ownerWindow) return;
  // This is where a pop-up made while its owner was hidden finally appears.
  if (IsWindowVisible(ownerWindow) && !IsWindowVisible(window_.m_hWnd)) ShowPopup();
}

void CRichEditCtl::ShowPopup() {
  if (!window_.m_hWnd || !ownerWindow) return;
  POINT origin = {left, top};
  ClientToScreen(ownerWindow, &origin);
  // On top, so it is above its owner even when it was made while the owner
  // was still hidden; once more after the owner's render in progress, which
  // may restack a window that has just become layered.
  SetWindowPos(window_.m_hWnd, HWND_TOP, origin.x, origin.y, width, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // Posted, so the second raise happens after the messages already queued, the owner's render
  // among them.
  PostMessageW(window_.m_hWnd, CEditWindow::kRaiseMessage, 0, 0);
}
