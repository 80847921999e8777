/*
 * A minimal main window host: it creates the window from a named layout and brings an existing
 * window forward when another instance starts. After its controls exist, it hides every panel but
 * the first stage's and binds the close and minimise buttons.
 */
#include "ui/plain_main_window.h"
#include "ui/base_element.h"

CPlainMainWindow::CPlainMainWindow() = default;
CPlainMainWindow::~CPlainMainWindow() = default;

bool CPlainMainWindow::CreateMainWindow(const std::wstring& layoutName) { return Create(nullptr, layoutName) != nullptr; }

void CPlainMainWindow::OnEditPopupClosed(HWND) {}

void CPlainMainWindow::OnAnotherInstance() {
  if (!m_hWnd) return;
  // A minimised window is restored first, because SW_SHOW alone leaves an iconic window minimised.
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  ShowWindow(m_hWnd, SW_SHOW);
  SetForegroundWindow(m_hWnd);
}

void CPlainMainWindow::OnControlsCreated() {
  // Only the choosing panel is shown; the others belong to later stages.
  for (const wchar_t* id : {L"id_panel_userdef", L"id_panel_download", L"id_panel_complete", L"id_static_patherror"})
    if (CBaseElementCtl* c = FindControl(id)) c->SetVisible(false);
  // The handlers capture the window handle, not `this`; close is posted rather than sent, so the
  // window closes only after the click handler has returned.
  HWND hwnd = m_hWnd;
  if (CBaseElementCtl* close = FindControl(L"id_close"))
    close->SetOnClick(HandlerRecord(std::function<int()>([hwnd] {
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return 0;
    })));
  if (CBaseElementCtl* minimize = FindControl(L"id_btn_min"))
    minimize->SetOnClick(HandlerRecord(std::function<int()>([hwnd] {
      ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    })));
}
