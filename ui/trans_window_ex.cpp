/*
 * The skinned main window, shown with an appearance animation. Create builds the window from its
 * layout, and on a 32-bit layered display ShowAppearing snapshots the content into animCache_. Two
 * timers then play the animation: the shrink timer blends scaled copies of the snapshot into an
 * enlarged window, and the settle timer resizes the real window down onto targetRect. While
 * animating is set, sizing, layered rendering and hit-testing are held back. With or without the
 * animation, FinishAppearing posts the messages that create the tooltip and start the derived
 * window's work.
 */
#include "ui/trans_window_ex.h"
#include <windowsx.h>
#include "base/message_loop.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"

namespace {

// A negative by shrinks the rect: Inflated({0,0,100,100}, -50) gives an empty rect at
// {50,50,50,50}.
RECT Inflated(const RECT& r, int by) { return RECT{r.left - by, r.top - by, r.right + by, r.bottom + by}; }

}  // namespace

CTransWindowExBase::CTransWindowExBase() : CSkinWindowBase(ControlContainer::MainWindow) {}

CTransWindowExBase::~CTransWindowExBase() { ReleaseAnimationCache(); }

HWND CTransWindowExBase::Create(HWND parent, const std::wstring& name) {
  appearing_ = true;
  bool made = CreateFromLayout(parent, name);
  // appearing_ stays set only when the window was made.
  appearing_ = made;
  if (!made) return nullptr;
  // The animation needs both a 32-bit display and layered drawing; ShowAppearing may still switch
  // it off.
  animating = Is32BitDisplay() && HasLayeredDrawing();
  ShowAppearing();
  return m_hWnd;
}

LRESULT CTransWindowExBase::OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // Set before the base OnCreate runs, so anything it does with ownerWindow sees this window.
  ownerWindow = m_hWnd;
  LRESULT r = CSkinWindowBase::OnCreate(msg, wParam, lParam, handled);
  GetWindowRect(m_hWnd, &targetRect);  // where the layout (and the centring) put it
  animRect = targetRect;
  return r;
}

LRESULT CTransWindowExBase::OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (animating) return 0;  // the animation sizes the window itself
  return CSkinWindowBase::OnSize(msg, wParam, lParam, handled);
}

LRESULT CTransWindowExBase::OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CSkinWindowBase::OnDestroy(msg, wParam, lParam, handled);
  // The appearance and shake timers are killed and the snapshot freed, whichever phase the window
  // was in.
  KillTimer(m_hWnd, kShakeTimer);
  KillTimer(m_hWnd, kAppearTimerShrink);
  KillTimer(m_hWnd, kAppearTimerSettle);
  ReleaseAnimationCache();
  return 0;
}

LRESULT CTransWindowExBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL&) {
  // HTNOWHERE keeps the window from being dragged, sized or clicked during the animation or a
  // shake.
  if (animating || shaking) return HTNOWHERE;
  return HitTestAt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 0, 1);
}

LRESULT CTransWindowExBase::OnNotifyMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Fires only for a control that LiveControl returns for wParam.
  if (CBaseElementCtl* c = LiveControl(wParam)) c->FireNotify();
  return 0;
}

LRESULT CTransWindowExBase::OnTabKeyMessage(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CTransWindowExBase::OnPressMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (CBaseElementCtl* c = LiveControl(wParam)) c->FirePress();
  return 0;
}

LRESULT CTransWindowExBase::OnCheckPathMessage(UINT, WPARAM, LPARAM, BOOL&) { return 0; }

LRESULT CTransWindowExBase::OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  // The animation timer goes to the controls, and the tick timer ticks them; other ids return 0.
  if (wParam == kControlAnimationTimer) return controls.OnTimer(msg, wParam, lParam, handled);
  if (wParam == kControlTickTimer) controls.OnTick();
  return 0;
}

void CTransWindowExBase::DrawCaption(HDC dc) {
  int logoW = 0;
  if (logoImage) {
    BITMAP info = {};
    GetObjectW(logoImage, sizeof(info), &info);
    logoW = info.bmWidth;
    // A negative height means a top-down bitmap, so its absolute value is taken.
    int logoH = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    GDIResource().DrawImage(dc, logoImage, 12, 10, logoW, logoH, kDrawAlphaBlend, 255);
  }
  if (title.empty()) return;
  // During the animation the right edge comes from the target width in layout units.
  int right = animating ? ToLayout(targetRect.right - targetRect.left) - 1 : width - 1;
  // Text starts 16 px past the logo, or at 14 without one; the bottom is titleHeight, or 29 when
  // it is below 1.
  RECT r = {logoImage ? logoW + 16 : 14, 9, right, titleHeight < 1 ? 29 : titleHeight};
  CGDIResource& gdi = GDIResource();
  gdi.DrawAlphaText(dc, title, r, gdi.GetDefaultFont(), RGB(255, 255, 255), DT_LEFT | DT_TOP);
}

void CTransWindowExBase::CloseWindow() {
  controls.Clear();
  OnCloseCleanup();
  if (m_hWnd) DestroyWindow(m_hWnd);
  // Closing this window ends the thread's loop: the UI loop if there is one, otherwise through
  // WM_QUIT.
  if (base::MessageLoop* loop = base::MessageLoop::Current())
    loop->PostQuit();
  else
    PostQuitMessage(0);
}

void CTransWindowExBase::RenderLayered(int percent) {
  if (animating) return;  // the animation draws every frame itself
  CSkinWindowBase::RenderLayered(percent);
}

// ---- appearance animation --------------------------------------------------

void CTransWindowExBase::ShowAppearing() {
  int tw = targetRect.right - targetRect.left, th = targetRect.bottom - targetRect.top;
  // Windows smaller than 150 by 110 skip the animation and appear at once.
  if (!animating || tw < 150 || th < 110) {
    animating = false;
    RenderLayered(100);  // content first, so the first frame shown is complete
    ShowInFront();
    // The derived window starts its work here too, animation or not.
    FinishAppearing();
    return;
  }
  MSG pending;
  // Queued redraw requests are dropped, since the animation draws every frame from the snapshot.
  while (PeekMessageW(&pending, m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_REMOVE)) {
  }
  // The controls are laid out at the target size before the snapshot is taken.
  controls.Relayout(width, height, ToLayout(tw), ToLayout(th));
  width = ToLayout(tw);
  height = ToLayout(th);
  // If the snapshot surface cannot be made, the window appears without the animation, as on the
  // small-window path.
  if (!animCache_.Create(tw, th)) {
    animating = false;
    RenderLayered(100);
    ShowInFront();
    FinishAppearing();
    return;
  }
  {
    CDpiScope scale(dpi);
    // The full content is drawn once into the cache, and every frame scales that copy.
    DrawBackground(animCache_.dc());
    DrawControls(animCache_.dc());
    GdiFlush();
  }

  // Example: a 400x300 target gives a 440x340 window, and the first frame is 300x200 at 35%
  // opacity (alpha 89).
  RECT canvas = Inflated(targetRect, 20);
  SetWindowPos(m_hWnd, nullptr, canvas.left, canvas.top, canvas.right - canvas.left, canvas.bottom - canvas.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  DrawAnimationFrame(Inflated(targetRect, -50), 35);
  ShowInFront();
  // animStep_ counts down: steps 10 to 6 are the shrink phase, and steps 5 to 1 are the settle
  // phase.
  animStep_ = 10;
  SetTimer(m_hWnd, kAppearTimerShrink, 30, nullptr);
}

void CTransWindowExBase::ShowInFront() {
  ShowWindow(m_hWnd, SW_SHOW);
  SetForegroundWindow(m_hWnd);
  // The first thing the loop does after the first frame.
  if (!bigIcon) PostMessageW(m_hWnd, UIM_SETICONS, 0, 0);
}

void CTransWindowExBase::DrawAnimationFrame(const RECT& dest, int percent) {
  RECT wr = {};
  GetWindowRect(m_hWnd, &wr);
  CDibSurface canvas;
  if (!canvas.Create(wr.right - wr.left, wr.bottom - wr.top)) return;
  animRect = dest;
  BLENDFUNCTION bf = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  if (dw > 0 && dh > 0)
    AlphaBlend(canvas.dc(), dest.left - wr.left, dest.top - wr.top, dw, dh, animCache_.dc(), 0, 0,
               animCache_.width(), animCache_.height(), bf);
  GdiFlush();
  // percent becomes alpha: 35 gives 89 and 100 gives 255.
  PushLayered(canvas.dc(), canvas.width(), canvas.height(), wr.left, wr.top, BYTE(percent * 255 / 100));
}

void CTransWindowExBase::OnAppearTimer(UINT_PTR id) {
  if (id == kAppearTimerShrink) {
    static const int kChange[] = {-94, -77, -49, -10};  // steps 10, 9, 8, 7
    static const int kOpacity[] = {40, 45, 55, 60};
    int c = animStep_;
    if (c <= 10 && c >= 7) {
      // The changes are halved per side, so the frame sits 47, 38, 24 and then 5 px inside the
      // target, growing toward it.
      DrawAnimationFrame(Inflated(targetRect, kChange[10 - c] / 2), kOpacity[10 - c]);
    } else if (c == 6) {
      // Step 6 overshoots 20 px beyond the target at 65% and hands over to the settle timer.
      DrawAnimationFrame(Inflated(targetRect, 40 / 2), 65);
      KillTimer(m_hWnd, kAppearTimerShrink);
      SetTimer(m_hWnd, kAppearTimerSettle, 30, nullptr);
    } else {
      KillTimer(m_hWnd, kAppearTimerShrink);
      SetTimer(m_hWnd, kAppearTimerSettle, 30, nullptr);
    }
    --animStep_;
    return;
  }
  // Second phase: the window itself shrinks onto its place.
  if (!animating) {
    // After step 1 clears animating, this next tick finishes: it kills the timer, renders the
    // content, frees the snapshot and starts FinishAppearing.
    KillTimer(m_hWnd, kAppearTimerSettle);
    RenderLayered(100);
    ReleaseAnimationCache();
    FinishAppearing();
    return;
  }
  static const int kGrow[] = {13, 7, 3, 1};  // steps 5, 4, 3, 2
  static const int kOpacity[] = {70, 75, 80, 90};
  int c = animStep_;
  if (c <= 5 && c >= 2) {
    // Here the real window is resized, 13, 7, 3 and then 1 px beyond the target per side.
    RECT r = Inflated(targetRect, kGrow[5 - c]);
    SetWindowPos(m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    DrawAnimationFrame(r, kOpacity[5 - c]);
  } else if (c == 1) {
    SetWindowPos(m_hWnd, nullptr, targetRect.left, targetRect.top, targetRect.right - targetRect.left,
                 targetRect.bottom - targetRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Clearing animating first lets RenderLayered draw the real content instead of returning
    // early.
    animating = false;
    RenderLayered(100);
  } else if (c < -3) {
    // Steps 0 to -3 do nothing; below that, animating is cleared and the next tick finishes.
    animating = false;
  }
  --animStep_;
}

void CTransWindowExBase::ReleaseAnimationCache() { animCache_.Release(); }

void CTransWindowExBase::FinishAppearing() {
  if (!m_hWnd) return;
  // After the messages the showing queued (the first renders, the pop-ups
  // they raise): a new owned window restacks its owner's family.
  PostMessageW(m_hWnd, UIM_CREATETOOLTIP, 0, 0);
  // The derived window's work starts from the loop, also when the window
  // appeared without the animation (inside Create): the program starts
  // what the first frame does not need right after that frame, and this
  // work may need it.
  PostMessageW(m_hWnd, UIM_APPEARED, 0, 0);
}

BOOL CTransWindowExBase::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  BOOL handled = TRUE;
  switch (msg) {
    case WM_ACTIVATE: lResult = OnActivate(msg, wParam, lParam, handled); return handled;
    case WM_TIMER:
      // The appearance timers are handled here before the control timers are reached.
      if (wParam == kAppearTimerShrink || wParam == kAppearTimerSettle) {
        OnAppearTimer(wParam);
        lResult = 0;
        return TRUE;
      }
      lResult = OnTimer(msg, wParam, lParam, handled);
      return handled;
    case UIM_NOTIFY: lResult = OnNotifyMessage(msg, wParam, lParam, handled); return handled;
    case UIM_TABKEY: lResult = OnTabKeyMessage(msg, wParam, lParam, handled); return handled;
    case UIM_PRESS: lResult = OnPressMessage(msg, wParam, lParam, handled); return handled;
    case UIM_CHECKPATH: lResult = OnCheckPathMessage(msg, wParam, lParam, handled); return handled;
    case UIM_CREATETOOLTIP:
      CreateTooltip();
      lResult = 0;
      return TRUE;
    case UIM_APPEARED:
      OnAppeared();
      lResult = 0;
      return TRUE;
    case UIM_SETICONS:
      SetWindowIcons();
      lResult = 0;
      return TRUE;
    default: return CSkinWindowBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
  }
}
