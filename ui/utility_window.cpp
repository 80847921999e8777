#include "ui/utility_window.h"
#include "app/global.h"
#include "base/lazy_global.h"
#include "ui/gdi_resource.h"
#include "ui/layout_names.h"
#include "ui/plain_main_window.h"
#include "ui/ui_messages.h"

const wchar_t kUtilityWindowTitle[] = L"2907A16F9AC14024BC6D4DDA369011CD";

namespace {
base::LazyGlobal<CUtilityWindow> g_utility;
}

CUtilityWindow& CUtilityWindow::Get() { return *g_utility.Get(); }

CUtilityWindow::CUtilityWindow() = default;

CUtilityWindow::~CUtilityWindow() {
  // At process exit the drawing resources may already be gone: only the
  // windows are ended here; Destroy() is the orderly way out.
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  main_.reset();
}

const wchar_t* CUtilityWindow::GetWndClassName() const { return className_.c_str(); }

bool CUtilityWindow::Create() {
  if (m_hWnd) return true;
  GDIResource().Initialize(L"PlovexDownloader");
  resourcesInitialized_ = true;
  className_ = Global().windowClassName.empty() ? L"PlovexDownloaderWindow" : Global().windowClassName;
  // A hidden top-level window (never shown, no taskbar button) rather than a
  // message-only one: a second instance finds it among the top-level windows.
  RECT rect = {0, 0, 1, 1};
  return CreateWnd(nullptr, rect, kUtilityWindowTitle, WS_POPUP, WS_EX_TOOLWINDOW) != nullptr;
}

void CUtilityWindow::Destroy() {
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  main_.reset();
  if (resourcesInitialized_) {
    resourcesInitialized_ = false;
    GDIResource().ReleaseAll();
    GDIResource().Shutdown();
  }
}

void CUtilityWindow::Retire() {
  if (m_hWnd && IsWindow(m_hWnd)) SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
}

BOOL CUtilityWindow::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM, LPARAM lParam, LRESULT& result) {
  switch (msg) {
    case WM_CREATE: {
      // The mark goes on first, so a second start finds this instance as
      // soon as the main window can be seen.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, kUtilityWindowMark);
      Global().utilityWindow = hwnd;
      IMainWindowHost* made = factory_ ? factory_() : new CPlainMainWindow;
      main_.reset(made);
      if (!main_ || !main_->CreateMainWindow(MainWindowLayoutName(Global().languageCode))) {
        main_.reset();
        Global().utilityWindow = nullptr;
        result = -1;
        return TRUE;
      }
      result = 0;
      return TRUE;
    }
    case WM_DESTROY:
      if (Global().utilityWindow == hwnd) Global().utilityWindow = nullptr;
      result = 0;
      return TRUE;
    case UIM_CLOSEWINDOW: {
      HWND popup = reinterpret_cast<HWND>(lParam);
      if (popup && IsWindow(popup)) DestroyWindow(popup);
      if (main_) main_->OnEditPopupClosed(popup);
      result = 0;
      return TRUE;
    }
    case UIM_ACTIVATEINSTANCE:
      if (main_) main_->OnAnotherInstance();
      result = 0;
      return TRUE;
    default:
      return FALSE;
  }
}
