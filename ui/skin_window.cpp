/*
 * Bases for the skinned windows. CUpdateWindowBase looks up UpdateLayeredWindow at run time and
 * pushes a rendered bitmap to a layered window. CSkinWindowBase builds its window from a `window`
 * layout element, creates the child controls during WM_CREATE, and passes input to its
 * CControlList in layout pixels (ToLayout). UIM_REDRAW renders the frame and controls into a DIB
 * and pushes it at an opacity percentage; when that is not possible it invalidates, so WM_PAINT
 * draws straight into the window. Controls reach the window through private UIM_ messages that
 * carry their own pointer, which is checked against the live list before use.
 */
#include "ui/skin_window.h"
#include <commctrl.h>
#include <windowsx.h>
#include <tinyxml.h>
#include "base/message_loop.h"
#include "ui/bitmap_util.h"
#include "ui/button_ctl.h"
#include "ui/common_controls.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"
#include "ui/xml_helper.h"

namespace {

}  // namespace

// ---- window part -----------------------------------------------------------

CUpdateWindowBase::CUpdateWindowBase() : blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA} {}

CUpdateWindowBase::~CUpdateWindowBase() {
  // The library handle comes from InitLayeredDrawing and is released only here.
  if (user32) FreeLibrary(user32);
}

bool CUpdateWindowBase::Is32BitDisplay() {
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  // Only exactly 32 bits per pixel counts; a failed query counts as not.
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return false;
  return mode.dmBitsPerPel == 32;
}

void CUpdateWindowBase::InitLayeredDrawing() {
  // The blend is reset at each creation, so a constant alpha from an earlier push does not carry
  // over.
  blend = BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  if (!Is32BitDisplay()) return;
  if (!user32) user32 = LoadLibraryW(L"User32.DLL");
  if (user32)
    updateLayered = reinterpret_cast<UpdateLayeredFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "UpdateLayeredWindow")));
  // The first layered render is queued at full opacity and runs after WM_CREATE has finished
  // creating the controls.
  if (updateLayered) PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

bool CUpdateWindowBase::PushLayered(HDC source, int w, int h, int x, int y, BYTE alpha) {
  if (!updateLayered || !m_hWnd) return false;
  LONG_PTR ex = GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE);
  // The layered style is added on the first push, not at creation.
  if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  blend.SourceConstantAlpha = alpha;
  HDC screen = GetDC(nullptr);
  POINT dst = {x, y};
  SIZE size = {w, h};
  POINT src = {0, 0};
  // The source starts at 0,0 because the surface covers the whole window rectangle.
  BOOL ok = updateLayered(m_hWnd, screen, &dst, &size, source, &src, 0, &blend, ULW_ALPHA);
  ReleaseDC(nullptr, screen);
  return ok != FALSE;
}

// ---- skinned window --------------------------------------------------------

CSkinWindowBase::CSkinWindowBase(ControlContainer kind) : CBaseElementCtl(nullptr, true), containerKind(kind) {}

CSkinWindowBase::~CSkinWindowBase() {
  // The pump's filter is also dropped here, as in OnDestroy, so the pump cannot call into this
  // object once it is destroyed.
  if (filterPump_) filterPump_->RemoveMessageFilter(this);
  filterPump_ = nullptr;
  // A window still alive goes away without reaching this half-destroyed object.
  DetachAndDestroy();
  controls.Clear();
  if (bigIcon) DestroyIcon(bigIcon);
}

bool CSkinWindowBase::CreateFromLayout(HWND parent, const std::wstring& name) {
  layoutName = name;
  CXmlHelper xml;
  xml.LoadFromResource(UiResourceModule(), name.c_str(), L"xml");  // a partial tree is still used
  return CreateFromElement(parent, xml.GetRootElement());
}

bool CSkinWindowBase::CreateFromElement(HWND parent, TiXmlElement* root) {
  // Fails when the window already exists, there is no root, or the root is not a `window` element.
  if (m_hWnd || !root || layout::TagName(root) != "window") return false;
  rootElement = root;
  // A dialog takes its owner's scale; a window of its own the system's
  // until it knows its display.
  dpi = parent ? WindowDpi(parent) : SystemDpi();
  ParseAttributes(root);
  // Attributes are parsed first because the create rectangle below is built from the parsed left,
  // top, width and height, with the size scaled to device pixels.
  AdjustCreateRect();
  BeforeCreateWindow();
  // A style of 0 means none was given, and kDefaultChildStyle is used.
  DWORD createStyle = style ? style : kDefaultChildStyle;
  RECT rect = {left, top, left + ToDevice(width), top + ToDevice(height)};
  // Cleared so that a size message arriving during CreateWnd can be detected.
  sizedOnce = false;
  HWND hwnd = CreateWnd(parent, rect, title.c_str(), createStyle, styleEx);
  if (hwnd && !sizedOnce) {
    // The system sent no first size message: place aligned controls now.
    BOOL handled = TRUE;
    RECT client = {};
    GetClientRect(hwnd, &client);
    OnSize(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom), handled);
  }
  // rootElement is valid only during creation; in CreateFromLayout the tree belongs to a local
  // CXmlHelper that dies on return.
  rootElement = nullptr;
  if (!hwnd) return false;
  // A window that opened on a display with another DPI is rescaled at once.
  int shown = WindowDpi(hwnd);
  if (shown != dpi) ApplyDpi(shown, nullptr);
  if (ForegroundOnCreate()) SetForegroundWindow(hwnd);
  OnWindowCreated();
  return true;
}

void CSkinWindowBase::ParseAttributes(TiXmlElement* element) {
  ParseCommonAttributes(element);
  minWidth = ReadIntAttribute(element, "minWidth");
  minHeight = ReadIntAttribute(element, "minHeight");
  titleHeight = ReadIntAttribute(element, "titleHeight");
  iconName = ReadStringAttribute(element, "icon");
  frameImage = ReadImageAttribute(element, "frame");
  frameCorner = ReadRectAttribute(element, "frameCorner");
  frameBackImage = ReadImageAttribute(element, "frameBack");
  frameBackCorner = ReadRectAttribute(element, "frameBackCorner");
  frameBackPos = ReadRectAttribute(element, "frameBackPos");
  // Centring is on only for the value 1.
  center = ReadIntAttribute(element, "center") == 1;
  resizeImage = ReadImageAttribute(element, "resize");
  titleImage = ReadImageAttribute(element, "title");
  logoImage = ReadImageAttribute(element, "logo");
  // Round corners are read for prompt windows only; topmost for main windows only, on any non-zero
  // value.
  if (containerKind == ControlContainer::PromptWindow) roundCorner = ReadIntAttribute(element, "roundcorner");
  if (containerKind == ControlContainer::MainWindow && ReadIntAttribute(element, "topmost") != 0)
    styleEx |= WS_EX_TOPMOST;
}

void CSkinWindowBase::CreateChildControls() {
  ::CreateChildControls(rootElement, containerKind, m_hWnd, true, 0, 0, controls);
}

// ---- drawing ---------------------------------------------------------------

void CSkinWindowBase::DrawBackground(HDC dc) {
  DrawFrame(dc);
  DrawCaption(dc);
}

void CSkinWindowBase::DrawControls(HDC dc) {
  controls.Paint(dc);
  // The focus ring is drawn after the controls, so it sits over them.
  DrawFocusMark(dc);
}

void CSkinWindowBase::DrawFocusMark(HDC dc) {
  if (!keyboardFocus.MarkShown()) return;
  CBaseElementCtl* c = keyboardFocus.Current();
  if (!c) return;
  RECT r = c->GetRect();
  // The ring lies two pixels outside the focused control on every side.
  InflateRect(&r, 2, 2);
  // The light violet of the skin's captions, a rounded ring like its buttons.
  GDIResource().DrawAlphaRoundOutline(dc, r, RGB(214, 200, 255), 2, 8);
}

void CSkinWindowBase::DrawDefaultBackground(HDC dc) {
  RECT client = {0, 0, width, height};
  GDIResource().DrawRect(dc, client, RGB(110, 150, 177), RGB(182, 232, 253));
}

void CSkinWindowBase::DrawFrame(HDC dc) {
  RECT client = {0, 0, width, height};  // layout pixels: the primitives scale
  CGDIResource& gdi = GDIResource();
  int w = 0, h = 0;
  if (frameImage) {
    // The frame picture is stretched over the whole client area with frameCorner insets; the
    // second picture is drawn into frameBackPos with its own insets.
    BitmapSize(frameImage, &w, &h);
    gdi.DrawNineSlice(dc, frameImage, client.left, client.top, client.right, client.bottom, 0, 0, w, h, 255,
                      frameCorner.left, frameCorner.top, frameCorner.right, frameCorner.bottom);
  }
  if (frameBackImage) {
    BitmapSize(frameBackImage, &w, &h);
    gdi.DrawNineSlice(dc, frameBackImage, frameBackPos.left, frameBackPos.top, frameBackPos.right,
                      frameBackPos.bottom, 0, 0, w, h, 255, frameBackCorner.left, frameBackCorner.top,
                      frameBackCorner.right, frameBackCorner.bottom);
  }
}

void CSkinWindowBase::DrawCaption(HDC dc) {
  int logoW = 0, logoH = 0;
  if (logoImage) {
    BitmapSize(logoImage, &logoW, &logoH);
    GDIResource().DrawImage(dc, logoImage, 10, 10, logoW, logoH, kDrawAlphaBlend, 255);
  }
  if (title.empty()) return;
  RECT client = {0, 0, width, height};
  // The title starts 17 pixels right of the logo, e.g. x=49 for a 32-pixel logo, or at 18 without
  // one; a titleHeight below 1 ends the band at 29.
  RECT r = {logoImage ? logoW + 17 : 18, 9, client.right - 1, titleHeight < 1 ? 29 : titleHeight};
  CGDIResource& gdi = GDIResource();
  gdi.DrawAlphaText(dc, title, r, gdi.GetDefaultFont(), RGB(255, 255, 255), DT_LEFT | DT_TOP);
}

bool CSkinWindowBase::RenderTo(CDibSurface& surface) {
  if (!m_hWnd) return false;
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  // The surface has the size of the whole window rectangle, frame included.
  if (!surface.Create(wr.right - wr.left, wr.bottom - wr.top)) return false;
  CDpiScope scale(dpi);
  DrawBackground(surface.dc());
  DrawControls(surface.dc());
  // Flushes batched GDI drawing, so the bits are complete before they are pushed.
  GdiFlush();
  return true;
}

// Requests queued behind this one (a bar and its text changed together, or
// updates arrived while the last render ran) would only draw the same state
// again: one render serves them all.
void CSkinWindowBase::DropQueuedRedraws(LPARAM opacity) {
  MSG next;
  // Only queued requests with the same opacity are dropped; a different opacity stops the loop, so
  // the steps of a fade are not merged.
  while (PeekMessageW(&next, m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_NOREMOVE) && next.lParam == opacity)
    PeekMessageW(&next, m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_REMOVE);
}

void CSkinWindowBase::RenderLayered(int percent) {
  if (!m_hWnd) return;
  if (!Is32BitDisplay() || !updateLayered) {
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return;
  }
  // Out-of-range values mean fully opaque; 50 maps to 50 * 255 / 100 = 127.
  if (percent < 0 || percent > 100) percent = 100;
  CDibSurface canvas;
  if (!RenderTo(canvas)) return;
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  PushLayered(canvas.dc(), canvas.width(), canvas.height(), wr.left, wr.top, BYTE(percent * 255 / 100));
}

void CSkinWindowBase::OnPaintMessage() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (dc) {
    CDpiScope scale(dpi);
    DrawBackground(dc);
    DrawControls(dc);
  }
  EndPaint(m_hWnd, &ps);
}

// ---- creation and geometry -------------------------------------------------

void CSkinWindowBase::CenterWindow() {
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // The window is centred on a visible, non-minimised owner, otherwise on the work area of the
  // monitor nearest the owner or the window.
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  MONITORINFO mi = {};
  mi.cbSize = sizeof(mi);
  HMONITOR monitor = MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTONEAREST);
  RECT work = {};
  if (monitor && GetMonitorInfoW(monitor, &mi))
    work = mi.rcWork;
  else
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT ref = work;
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &ref);
  int x = (ref.left + ref.right) / 2 - w / 2;
  int y = (ref.top + ref.bottom) / 2 - h / 2;
  // Right and bottom are clamped before left and top, so a window larger than the work area keeps
  // its top-left corner on screen.
  if (x + w > work.right) x = work.right - w;
  if (y + h > work.bottom) y = work.bottom - h;
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CSkinWindowBase::OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
  // The owner handle is set before the children are created, so they bind to this window.
  ownerWindow = m_hWnd;
  if (center) CenterWindow();
  controls.SetOwnerWindow(m_hWnd);
  CreateChildControls();

  // A window that defers its tooltip creates it on its first UIM_TOOLTIP request; the message
  // filter is registered only on a UI message loop.
  if (!DefersTooltip()) CreateTooltip();
  if (base::MessageLoop* loop = base::MessageLoop::Current()) {
    if (loop->type() == base::MessageLoop::TYPE_UI) {
      filterPump_ = static_cast<base::MessagePumpForUI*>(loop->GetPump());
      filterPump_->AddMessageFilter(this);
    }
  }
  // Runs once the children exist, so derived windows can find and change them; the focus then
  // starts empty.
  OnControlsCreated();
  keyboardFocus.SetTitleBand(titleHeight);
  keyboardFocus.Set(nullptr, false);
  // Created once per window and released in OnDestroy.
  if (!accessible_) accessible_ = new CAccessibleWindow(this);
  if (!DefersIcons()) SetWindowIcons();
  return 0;
}

void CSkinWindowBase::CreateTooltip() {
  if (tooltip || !m_hWnd || !EnsureCommonControls()) return;
  tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr,
                            Module(), nullptr);
  if (!tooltip) return;
  // The tooltip stays inactive until a control asks for a tip through UIM_TOOLTIP with wParam 1.
  SendMessageW(tooltip, TTM_ACTIVATE, FALSE, 0);
  TTTOOLINFOW tool = {};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.hwnd = m_hWnd;
  tool.uId = 0;
  tool.rect = RECT{0, 0, 0x7FFF, 0x7FFF};  // the whole window, whatever its size
  tool.lpszText = const_cast<wchar_t*>(L"");
  SendMessageW(tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, 260);
}

LRESULT CSkinWindowBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL&) {
  if (accessible_) {
    // A screen reader may still hold it: it answers as disconnected from now.
    accessible_->Disconnect();
    // The object is disconnected first, so a client still holding it gets no access to the window
    // after this release.
    accessible_->Release();
    accessible_ = nullptr;
  }
  if (filterPump_) filterPump_->RemoveMessageFilter(this);
  filterPump_ = nullptr;
  if (tooltip && IsWindow(tooltip)) DestroyWindow(tooltip);
  tooltip = nullptr;
  return 0;
}

void CSkinWindowBase::SetWindowIcons() {
  // The icon is loaded once at the system's large-icon size and given as both the big and the
  // small icon.
  if (!bigIcon)
    bigIcon = static_cast<HICON>(LoadImageW(UiResourceModule(), MAKEINTRESOURCEW(128), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  if (!bigIcon) return;
  SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(bigIcon));
}

LRESULT CSkinWindowBase::OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // Set even for a minimised window, so creation knows a size message arrived.
  sizedOnce = true;
  // A minimised window reports an empty client area; laying out against it
  // would lose scaled sizes, so the layout waits for the restore.
  if (wParam == SIZE_MINIMIZED) return 0;
  int w = ToLayout(GET_X_LPARAM(lParam)), h = ToLayout(GET_Y_LPARAM(lParam));
  // The children are laid out from the old layout size to the new one before width and height are
  // updated, since Relayout needs both sizes.
  controls.Relayout(width, height, w, h);
  width = w;
  height = h;
  return 0;
}

void CSkinWindowBase::ApplyRoundCorner(bool on) {
  if (!m_hWnd) return;
  if (!on) {
    SetWindowRgn(m_hWnd, nullptr, TRUE);
    return;
  }
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  // A rectangle from 5 scaled pixels down, joined with a rounded rectangle, rounds only the top
  // corners; the bottom corners stay square.
  HRGN body = CreateRectRgn(0, ToDevice(5), w, h);
  HRGN rounded = CreateRoundRectRgn(0, 0, w + 1, h + 1, ToDevice(5), ToDevice(5));
  CombineRgn(body, body, rounded, RGN_OR);
  DeleteObject(rounded);
  SetWindowRgn(m_hWnd, body, TRUE);  // the system owns the region now
}

LRESULT CSkinWindowBase::OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL&) {
  MINMAXINFO* info = reinterpret_cast<MINMAXINFO*>(lParam);
  RECT work = {};
  // Maximised and tracked sizes are capped at the primary work area, and the minimum track size is
  // the layout minimum in device pixels.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  info->ptMinTrackSize.x = ToDevice(minWidth);
  info->ptMinTrackSize.y = ToDevice(minHeight);
  info->ptMaxSize.x = info->ptMaxTrackSize.x = work.right - work.left;
  info->ptMaxSize.y = info->ptMaxTrackSize.y = work.bottom - work.top;
  info->ptMaxPosition.x = work.left;
  info->ptMaxPosition.y = work.top;
  return 0;
}

void CSkinWindowBase::ApplyDpi(int newDpi, const RECT* suggested) {
  // An invalid DPI or the current one does nothing.
  if (!m_hWnd || newDpi <= 0 || newDpi == dpi) return;
  // An editor open over a field sits at the old scale: the field takes its text back.
  HWND focus = GetFocus();
  // When the focus is in a pop-up owned by this window, it moves back to the window before the
  // scale changes.
  if (focus && focus != m_hWnd && GetAncestor(focus, GA_ROOTOWNER) == m_hWnd) SetFocus(m_hWnd);
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  dpi = newDpi;
  // WM_DPICHANGED's suggested rectangle is used as given; otherwise the top-left stays and the
  // layout size is scaled to the new DPI.
  RECT target = suggested ? *suggested
                          : RECT{wr.left, wr.top, wr.left + ToDevice(width), wr.top + ToDevice(height)};
  // The layout size stays; the size message that follows finds it unchanged.
  SetWindowPos(m_hWnd, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // A full-opacity render is queued for the new scale.
  PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

// ---- hit test and mouse ----------------------------------------------------

LRESULT CSkinWindowBase::HitTestAt(int x, int y, int captionTopMargin, int borderWidth) {
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  POINT client = {x, y};
  ScreenToClient(m_hWnd, &client);
  client.x = ToLayout(client.x);
  client.y = ToLayout(client.y);
  // A point over any control is client area, so the control gets the click instead of the caption
  // drag.
  if (controls.ControlAt(client.x, client.y)) return HTCLIENT;
  controls.OnMouseMove(0, client.x, client.y);
  captionTopMargin = ToDevice(captionTopMargin);
  borderWidth = ToDevice(borderWidth);
  // The caption is the band below the top margin and down to titleHeight; a point in the margin
  // falls through, so the top edge still resizes.
  if (y > wr.top + captionTopMargin && y <= wr.top + ToDevice(titleHeight)) return HTCAPTION;
  // Maximised or fixed-size windows have no resize borders.
  if (IsZoomed(m_hWnd) || !resizable) return HTCLIENT;
  bool atLeft = x < wr.left + borderWidth, atRight = x >= wr.right - borderWidth;
  bool atTop = y < wr.top + borderWidth, atBottom = y >= wr.bottom - borderWidth;
  // Corners are tested before edges, so a point in both bands gets the diagonal resize.
  if (atTop && atLeft) return HTTOPLEFT;
  if (atTop && atRight) return HTTOPRIGHT;
  if (atBottom && atLeft) return HTBOTTOMLEFT;
  if (atBottom && atRight) return HTBOTTOMRIGHT;
  if (atLeft) return HTLEFT;
  if (atRight) return HTRIGHT;
  if (atTop) return HTTOP;
  if (atBottom) return HTBOTTOM;
  return HTCLIENT;
}

LRESULT CSkinWindowBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
  return HitTestAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 4, 4);
}

LRESULT CSkinWindowBase::OnLButtonDown(UINT msg, WPARAM, LPARAM lParam, BOOL&) {
  int x = ToLayout(GET_X_LPARAM(lParam)), y = ToLayout(GET_Y_LPARAM(lParam));
  // A click moves the focus too (its mark stays hidden until a key asks).
  if (CBaseElementCtl* c = keyboardFocus.At(x, y)) ChangeFocus(c, false);
  controls.OnLButtonDown(msg, x, y);
  return 0;
}

LRESULT CSkinWindowBase::OnLButtonUp(UINT msg, WPARAM, LPARAM lParam, BOOL&) {
  controls.OnLButtonUp(msg, ToLayout(GET_X_LPARAM(lParam)), ToLayout(GET_Y_LPARAM(lParam)));
  return 0;
}

LRESULT CSkinWindowBase::OnRButtonDown(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CSkinWindowBase::OnRButtonUp(UINT msg, WPARAM, LPARAM lParam, BOOL&) {
  controls.OnRButtonUp(msg, ToLayout(GET_X_LPARAM(lParam)), ToLayout(GET_Y_LPARAM(lParam)));
  return 0;
}

LRESULT CSkinWindowBase::OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (tooltip) {
    DWORD pos = GetMessagePos();
    // The relayed copy carries the message's screen position and time, as the tooltip expects from
    // a real MSG.
    MSG copy = {m_hWnd, msg, wParam, lParam, DWORD(GetMessageTime()), {GET_X_LPARAM(pos), GET_Y_LPARAM(pos)}};
    SendMessageW(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&copy));
  }
  controls.OnMouseMove(msg, ToLayout(GET_X_LPARAM(lParam)), ToLayout(GET_Y_LPARAM(lParam)));
  // Leave tracking is asked for on each move, so WM_MOUSELEAVE arrives when the pointer exits.
  TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, m_hWnd, 0};
  TrackMouseEvent(&track);
  return 0;
}

LRESULT CSkinWindowBase::OnMouseLeave(UINT msg, WPARAM, LPARAM, BOOL&) {
  // The controls see the leave as a move to 0,0 tagged with the leave message.
  controls.OnMouseMove(msg, 0, 0);
  return 0;
}

LRESULT CSkinWindowBase::OnMouseWheel(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // Wheel positions arrive in screen coordinates, so they are converted to client and then layout
  // pixels.
  ScreenToClient(m_hWnd, &pt);
  controls.OnMouseWheel(GET_KEYSTATE_WPARAM(wParam), GET_WHEEL_DELTA_WPARAM(wParam), ToLayout(pt.x), ToLayout(pt.y));
  return 0;
}

void CSkinWindowBase::ChangeFocus(CBaseElementCtl* control, bool byKeyboard) {
  bool markBefore = keyboardFocus.MarkShown();
  bool moved = keyboardFocus.Set(control, byKeyboard);
  // The accessibility event is raised only when the focus actually moved.
  if (moved) RaiseAccessibleEvent(keyboardFocus.Current(), EVENT_OBJECT_FOCUS);
  if (byKeyboard && moved && control) control->OnKeyboardFocus();
  // A redraw is queued when the focus moved or the ring appeared or vanished.
  if ((moved || markBefore != keyboardFocus.MarkShown()) && m_hWnd) PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

void CSkinWindowBase::StepFocus(bool forward) {
  bool markBefore = keyboardFocus.MarkShown();
  CBaseElementCtl* before = keyboardFocus.Current();
  CBaseElementCtl* now = keyboardFocus.Step(forward);
  if (now && now != before) {
    RaiseAccessibleEvent(now, EVENT_OBJECT_FOCUS);
    now->OnKeyboardFocus();
  }
  // Also redraws when the ring was hidden before, so the first Tab shows it even if the focus
  // stays put.
  if ((now != before || !markBefore) && m_hWnd) PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

bool CSkinWindowBase::HandleFocusKey(UINT key, LPARAM lParam) {
  // Bit 30 is set when the key was already down, i.e. on auto-repeat.
  bool repeat = (lParam & (1 << 30)) != 0;
  switch (key) {
    case VK_TAB:
      // GetKeyState is negative while Shift is held, so Shift+Tab steps backward.
      StepFocus(GetKeyState(VK_SHIFT) >= 0);
      return true;
    case VK_RETURN:
    case VK_SPACE: {
      CBaseElementCtl* c = keyboardFocus.Current();
      if (!c) return false;
      if (repeat) return true;  // a held key presses once
      // Focus by keyboard shows the ring on the pressed control.
      ChangeFocus(c, true);
      c->PressByKey();
      return true;
    }
    case VK_ESCAPE:
      // The system close command, as Alt+F4 gives: each window's closing rules apply.
      if (!repeat && m_hWnd) PostMessageW(m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
    default:
      return false;
  }
}

LRESULT CSkinWindowBase::OnKeyDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // Only WM_KEYDOWN goes through the focus keys; a key they handle does not reach the controls.
  if (msg == WM_KEYDOWN && HandleFocusKey(UINT(wParam), lParam)) return 0;
  controls.OnKeyDown(UINT(wParam));
  // System keys (Alt+F4, the window menu) keep their usual meaning.
  if (msg == WM_SYSKEYDOWN) handled = FALSE;
  return 0;
}

LRESULT CSkinWindowBase::OnKeyUp(UINT msg, WPARAM wParam, LPARAM, BOOL& handled) {
  controls.OnKeyUp(UINT(wParam));
  if (msg == WM_SYSKEYUP) handled = FALSE;
  return 0;
}

LRESULT CSkinWindowBase::OnNcLButtonDblClk(UINT, WPARAM, LPARAM, BOOL&) {
  // Toggles between maximised and restored only when the window allows it.
  if (maximizeOnDoubleClick) ShowWindow(m_hWnd, IsZoomed(m_hWnd) ? SW_RESTORE : SW_MAXIMIZE);
  return 0;
}

LRESULT CSkinWindowBase::OnNcMouseMove(UINT, WPARAM, LPARAM, BOOL& handled) {
  LONG_PTR s = GetWindowLongPtrW(m_hWnd, GWL_STYLE);
  // The system menu style is dropped while the window is not maximised and added back with the
  // caption boxes while it is; the default handling still runs afterwards.
  if (!IsZoomed(m_hWnd))
    s &= ~LONG_PTR(WS_SYSMENU);
  else
    s |= WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, s);
  handled = FALSE;
  return 0;
}

LRESULT CSkinWindowBase::OnGetIcon(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Keeps the taskbar's window menu without system-drawn caption buttons.
  SetWindowLongPtrW(m_hWnd, GWL_STYLE,
                    GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  handled = FALSE;
  return 0;
}

LRESULT CSkinWindowBase::OnCommand(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CSkinWindowBase::OnActivate(UINT, WPARAM wParam, LPARAM, BOOL&) {
  WORD how = LOWORD(wParam);
  active = how == WA_ACTIVE || how == WA_CLICKACTIVE;
  // Only the title band is invalidated, the part that changes with activation.
  RECT band = {0, 0, ToDevice(width), ToDevice(titleHeight)};
  InvalidateRect(m_hWnd, &band, FALSE);
  return 0;
}

LRESULT CSkinWindowBase::OnClose(UINT, WPARAM, LPARAM, BOOL&) {
  // The window is hidden before CloseWindow is called.
  ShowWindow(m_hWnd, SW_HIDE);
  CloseWindow();
  return 0;
}

LRESULT CSkinWindowBase::OnMove(UINT, WPARAM, LPARAM, BOOL&) {
  controls.OnWindowMoved();
  return 0;
}

// ---- private messages ------------------------------------------------------

LRESULT CSkinWindowBase::OnSetCursorMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  HCURSOR ibeam = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));
  HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  HCURSOR wanted = arrow;
  HCURSOR given = reinterpret_cast<HCURSOR>(wParam);
  // The class cursor becomes the hand only when the hand is passed, the I-beam only in prompt
  // windows, and the arrow otherwise; as a class setting it holds for every window of the class.
  if (given == hand)
    wanted = hand;
  else if (given == ibeam && containerKind == ControlContainer::PromptWindow)
    wanted = ibeam;
  SetClassLongPtrW(m_hWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(wanted));
  return 0;
}

LRESULT CSkinWindowBase::OnTooltipMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (wParam == 1 && !tooltip) CreateTooltip();  // a tip asked for before the window made its own
  if (!tooltip) return 0;
  if (wParam == 1) {
    TTTOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = m_hWnd;
    tool.uId = 0;
    // The text pointer in lParam must stay valid for the length of the send.
    tool.lpszText = reinterpret_cast<wchar_t*>(lParam);
    SendMessageW(tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(tooltip, TTM_ACTIVATE, TRUE, 0);
  } else {
    SendMessageW(tooltip, TTM_ACTIVATE, FALSE, 0);
  }
  return 0;
}

CBaseElementCtl* CSkinWindowBase::LiveControl(WPARAM wParam) const {
  CBaseElementCtl* control = reinterpret_cast<CBaseElementCtl*>(wParam);
  // A control that is no longer in `controls` yields null, so a message posted before it was
  // removed does nothing.
  return controls.Contains(control) ? control : nullptr;
}

LRESULT CSkinWindowBase::OnClickMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (CBaseElementCtl* c = LiveControl(wParam)) c->FireClick();
  return 0;
}

LRESULT CSkinWindowBase::OnRightClickMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (CBaseElementCtl* c = LiveControl(wParam)) c->FireRightClick();
  return 0;
}

LRESULT CSkinWindowBase::OnFocusControlMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // This pointer goes to the list without the live check the click messages use.
  controls.SetFocusControl(reinterpret_cast<CBaseElementCtl*>(wParam));
  return 0;
}

namespace {

// Clears every radio button of the list that holds `selected`; true when
// that list was found.
bool ClearRadioGroup(CControlList& list, CBaseElementCtl* selected) {
  // Only the list that directly holds `selected` is cleared; nested lists are searched only when
  // it is not here, and the first match ends the search.
  bool here = false;
  for (size_t i = 0; i < list.Count(); ++i) here = here || list.At(i) == selected;
  if (here) {
    for (size_t i = 0; i < list.Count(); ++i) {
      CRadioButtonCtl* radio = dynamic_cast<CRadioButtonCtl*>(list.At(i));
      if (!radio || radio == selected || !radio->IsSelected()) continue;
      radio->SetSelected(false);
      radio->Invalidate(true);
    }
    return true;
  }
  for (size_t i = 0; i < list.Count(); ++i)
    if (CControlList* children = list.At(i)->ChildControls())
      if (ClearRadioGroup(*children, selected)) return true;
  return false;
}

}  // namespace

LRESULT CSkinWindowBase::OnRadioSelectMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (CBaseElementCtl* c = LiveControl(wParam)) ClearRadioGroup(controls, c);
  return 0;
}

BOOL CSkinWindowBase::PreTranslateMessage(MSG* msg) {
  // Mouse messages for this window are relayed to the tooltip; FALSE lets them be dispatched as
  // usual.
  if (tooltip && msg->hwnd == m_hWnd && msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST)
    SendMessageW(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
  return FALSE;
}

// ---- message map -----------------------------------------------------------

BOOL CSkinWindowBase::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  BOOL handled = TRUE;
  switch (msg) {
    case WM_NCHITTEST: lResult = OnNcHitTest(msg, wParam, lParam, handled); break;
    case WM_CREATE:
      // Layered drawing is set up before OnCreate; the render it queues runs only after the
      // controls exist.
      InitLayeredDrawing();
      lResult = OnCreate(msg, wParam, lParam, handled);
      break;
    case WM_DESTROY: lResult = OnDestroy(msg, wParam, lParam, handled); break;
    case WM_SIZE: lResult = OnSize(msg, wParam, lParam, handled); break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: lResult = OnKeyDown(msg, wParam, lParam, handled); break;
    case WM_KEYUP:
    case WM_SYSKEYUP: lResult = OnKeyUp(msg, wParam, lParam, handled); break;
    case WM_NCLBUTTONDBLCLK: lResult = OnNcLButtonDblClk(msg, wParam, lParam, handled); break;
    case WM_NCMOUSEMOVE: lResult = OnNcMouseMove(msg, wParam, lParam, handled); break;
    case WM_LBUTTONDOWN: lResult = OnLButtonDown(msg, wParam, lParam, handled); break;
    case WM_LBUTTONUP: lResult = OnLButtonUp(msg, wParam, lParam, handled); break;
    case WM_RBUTTONDOWN: lResult = OnRButtonDown(msg, wParam, lParam, handled); break;
    case WM_RBUTTONUP: lResult = OnRButtonUp(msg, wParam, lParam, handled); break;
    case WM_MOUSEMOVE: lResult = OnMouseMove(msg, wParam, lParam, handled); break;
    case WM_MOUSELEAVE: lResult = OnMouseLeave(msg, wParam, lParam, handled); break;
    case WM_COMMAND: lResult = OnCommand(msg, wParam, lParam, handled); break;
    case WM_CLOSE: lResult = OnClose(msg, wParam, lParam, handled); break;
    case WM_MOVE: lResult = OnMove(msg, wParam, lParam, handled); break;
    case WM_GETMINMAXINFO: lResult = OnGetMinMaxInfo(msg, wParam, lParam, handled); break;
    case WM_GETICON: lResult = OnGetIcon(msg, wParam, lParam, handled); break;
    case WM_MOUSEWHEEL: lResult = OnMouseWheel(msg, wParam, lParam, handled); break;
    case WM_PAINT: OnPaintMessage(); lResult = 0; break;
    case WM_GETOBJECT:
      // Only the client: the frame and the window object stay the system's.
      if (LONG(lParam) != OBJID_CLIENT || !accessible_) return FALSE;
      lResult = AccessibleResult(accessible_, wParam);
      // A null result lets the default handling answer.
      if (!lResult) return FALSE;
      break;
    case WM_DPICHANGED:
      // The new DPI is in LOWORD(wParam) and the suggested window rectangle in lParam.
      ApplyDpi(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      lResult = 0;
      break;
    // Erasing is skipped because painting draws the whole background itself.
    case WM_ERASEBKGND: lResult = 1; break;
    case UIM_SETCURSOR: lResult = OnSetCursorMessage(msg, wParam, lParam, handled); break;
    case UIM_TOOLTIP: lResult = OnTooltipMessage(msg, wParam, lParam, handled); break;
    case UIM_CLICK: lResult = OnClickMessage(msg, wParam, lParam, handled); break;
    case UIM_RCLICK: lResult = OnRightClickMessage(msg, wParam, lParam, handled); break;
    case UIM_FOCUSCONTROL: lResult = OnFocusControlMessage(msg, wParam, lParam, handled); break;
    case UIM_RADIOSELECT: lResult = OnRadioSelectMessage(msg, wParam, lParam, handled); break;
    case UIM_FOCUSSTEP:
      StepFocus(wParam != 0);  // the pop-up editor passed a Tab on
      lResult = 0;
      break;
    case UIM_REDRAW:
      // Matching queued requests are dropped before rendering, so this render serves them all.
      DropQueuedRedraws(lParam);
      RenderLayered(int(lParam));
      lResult = 0;
      break;
    default: return FALSE;
  }
  // A handler that clears `handled` (system keys, non-client moves, WM_GETICON) makes this return
  // FALSE, so default processing runs too.
  return handled;
}
