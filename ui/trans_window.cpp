/*
 * A skinned prompt dialog that can run modally. DoModal shows the window, disables its owner and
 * runs a nested loop until CloseWindow destroys the window and stops that loop. The nested loop is
 * a layer of the thread's UI message loop when there is one, otherwise a plain GetMessage loop.
 * After the loop the owner is re-enabled and refocused, and result is returned. Every message
 * first passes through each control's PreTranslate, and only unconsumed ones reach the base
 * window.
 */
#include "ui/trans_window.h"
#include "ui/ui_messages.h"

CTransWindow::CTransWindow() : CSkinWindowBase(ControlContainer::PromptWindow) {
  // Until the layout says otherwise.
  minWidth = 307;
  minHeight = 451;
  titleHeight = 20;
}

CTransWindow::~CTransWindow() = default;

bool CTransWindow::Create(HWND parent, const std::wstring& name) { return CreateFromLayout(parent, name); }

LRESULT CTransWindow::OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  LRESULT r = CSkinWindowBase::OnCreate(msg, wParam, lParam, handled);
  SetWindowTextW(m_hWnd, title.c_str());
  return r;
}

LRESULT CTransWindow::OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  CSkinWindowBase::OnSize(msg, wParam, lParam, handled);
  ApplyRoundCorner(roundCorner != 0);
  return 0;
}

LRESULT CTransWindow::PreDispatchToControls(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  controls.PreTranslate(msg, wParam, lParam, handled);
  return 0;
}

int CTransWindow::DoModal() {
  // modalRunning_ also keeps a second DoModal from nesting while one is running.
  if (!m_hWnd || !IsWindow(m_hWnd) || modalRunning_) return 0;
  HWND owner = GetWindow(m_hWnd, GW_OWNER);
  RenderLayered(100);  // content first, so the first frame shown is complete
  ShowWindow(m_hWnd, SW_SHOWNORMAL);
  if (owner) EnableWindow(owner, FALSE);
  modalRunning_ = true;
  base::MessageLoop* loop = base::MessageLoop::Current();
  if (loop && loop->type() == base::MessageLoop::TYPE_UI) {
    base::MessageLoop::LayerLoop layer;
    layer.SetHost(static_cast<base::MessagePumpForUI*>(loop->GetPump()));
    base::MessageLoop::PushLayerLoop(&layer);
    // Keeping the layer lets CloseWindow quit this layer's pump.
    modalLoop_ = &layer;
    if (m_hWnd) layer.Run();
    modalLoop_ = nullptr;
    base::MessageLoop::PopLayerLoop();
  } else {
    // No UI loop on this thread: a plain message loop does the same job.
    MSG msg;
    // m_hWnd is checked on each pass; CloseWindow posts WM_NULL to wake GetMessage so that this
    // check runs.
    while (m_hWnd) {
      BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // A return of 0 means WM_QUIT, which is posted again so the outer loop also ends; -1 (an
        // error) only leaves this loop.
        if (got == 0) PostQuitMessage(int(msg.wParam));
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  modalRunning_ = false;
  // A quit message may have ended the run early: the window still goes.
  if (m_hWnd && IsWindow(m_hWnd)) {
    // The controls are cleared before the window is destroyed, as CloseWindow does.
    controls.Clear();
    DestroyWindow(m_hWnd);
  }
  if (owner && IsWindow(owner)) {
    EnableWindow(owner, TRUE);
    // Activation and focus go back to the owner that was disabled during the run.
    SetActiveWindow(owner);
    SetFocus(owner);
  }
  return result;
}

LRESULT CTransWindow::OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (wParam == kControlAnimationTimer) return controls.OnTimer(msg, wParam, lParam, handled);
  if (wParam == kControlTickTimer) controls.OnTick();
  return 0;
}

void CTransWindow::CloseWindow() {
  controls.Clear();
  if (m_hWnd) {
    // Re-enable the owner before the dialog goes, so activation returns to it.
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    // Only a modal run disabled the owner, so only then is it re-enabled here.
    if (modalRunning_ && owner) EnableWindow(owner, TRUE);
    DestroyWindow(m_hWnd);
  }
  if (modalLoop_)
    modalLoop_->GetPump()->Quit();
  else if (modalRunning_)
    PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wake the plain loop
}

BOOL CTransWindow::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  BOOL consumed = FALSE;
  PreDispatchToControls(msg, wParam, lParam, consumed);
  // A message a control consumed stops here with result 0.
  if (consumed) {
    lResult = 0;
    return TRUE;
  }
  switch (msg) {
    case UIM_NOTIFY:
    case UIM_TABKEY:
    case UIM_PRESS:
    case UIM_CHECKPATH:
      lResult = 0;  // the dialog does not act on these
      return TRUE;
    case WM_TIMER: {
      BOOL handled = TRUE;
      lResult = OnTimer(msg, wParam, lParam, handled);
      return handled;
    }
    default:
      return CSkinWindowBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
  }
}
