/*
 * Ties Win32 window handles to CWindowImplBase objects and routes their messages to
 * ProcessWindowMessage. Each object is stored in a window property. CreateWnd registers the class
 * and publishes the object in a thread-local slot, so WindowProc can attach it on the first
 * message. SubclassHwnd instead attaches to an existing window and keeps its old procedure for
 * default handling. On WM_NCDESTROY the object is detached and then given OnFinalMessage.
 */
#include "ui/window_impl.h"
#include <set>
#include <string>

namespace {

const wchar_t kObjectProperty[] = L"PlovexUiWindowObject";
// The object whose window is being created on this thread: messages that
// arrive before WM_NCCREATE (WM_GETMINMAXINFO) still find their object.
thread_local CWindowImplBase* t_creating = nullptr;

}  // namespace

HMODULE CWindowImplBase::Module() {
  HMODULE module = nullptr;
  // Finds the module containing WindowProc without adding a reference, so the class is registered
  // with the module this code is in.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&CWindowImplBase::WindowProc), &module);
  return module;
}

CWindowImplBase::~CWindowImplBase() { DetachAndDestroy(); }

void CWindowImplBase::DetachAndDestroy() {
  if (!m_hWnd) return;
  // For a window already destroyed elsewhere, only the stale handle is dropped.
  if (!IsWindow(m_hWnd)) {
    m_hWnd = nullptr;
    return;
  }
  // A subclassed window only gets its old procedure back and stays alive.
  if (subclassed_) {
    UnsubclassHwnd();
    return;
  }
  // The object goes away first: detach so late messages find nobody.
  RemovePropW(m_hWnd, kObjectProperty);
  HWND hwnd = m_hWnd;
  m_hWnd = nullptr;
  // With the property and handle cleared first, FromHandle finds no object for this window's
  // WM_DESTROY and WM_NCDESTROY. Outside another creation they go to DefWindowProcW, and
  // OnFinalMessage is not called.
  DestroyWindow(hwnd);
}

CWindowImplBase* CWindowImplBase::FromHandle(HWND hwnd) {
  return static_cast<CWindowImplBase*>(GetPropW(hwnd, kObjectProperty));
}

bool CWindowImplBase::RegisterWndClass() {
  static std::set<std::wstring> registered;
  std::wstring name = GetWndClassName();
  // The static set remembers class names for the process. A class that already exists in the
  // module is reused as it was registered.
  if (registered.count(name)) return true;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExW(Module(), name.c_str(), &wc)) {
    registered.insert(name);
    return true;
  }
  wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &CWindowImplBase::WindowProc;
  wc.hInstance = Module();
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // arrow
  wc.lpszClassName = name.c_str();
  // GetWndClassInfo may adjust the class. The procedure and name are set again afterwards so the
  // class still routes through WindowProc.
  GetWndClassInfo(wc);
  wc.lpfnWndProc = &CWindowImplBase::WindowProc;
  wc.lpszClassName = name.c_str();
  if (!RegisterClassExW(&wc)) return false;
  registered.insert(name);
  return true;
}

void CWindowImplBase::Attach(HWND hwnd) {
  m_hWnd = hwnd;
  SetPropW(hwnd, kObjectProperty, this);
}

HWND CWindowImplBase::CreateWnd(HWND parent, const RECT& rect, const wchar_t* title, DWORD style, DWORD exStyle,
                                HMENU menuOrId) {
  if (m_hWnd || !RegisterWndClass()) return nullptr;
  CWindowImplBase* outer = t_creating;
  // The previous slot value is restored after creation, so a window created during another's
  // creation does not lose the outer object.
  t_creating = this;
  HWND hwnd = CreateWindowExW(exStyle, GetWndClassName(), title, style, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, parent, menuOrId, Module(), this);
  t_creating = outer;
  // Early messages of a failed creation may have attached the object, so its handle is dropped
  // here.
  if (!hwnd) m_hWnd = nullptr;
  return hwnd;
}

BOOL CWindowImplBase::DestroyWnd() { return m_hWnd ? DestroyWindow(m_hWnd) : FALSE; }

LRESULT CWindowImplBase::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (superProc_) return CallWindowProcW(superProc_, m_hWnd, msg, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

bool CWindowImplBase::SubclassHwnd(HWND hwnd) {
  // Refuses when this object already has a window or the window already has an object.
  if (m_hWnd || !hwnd || FromHandle(hwnd)) return false;
  // The object is attached before the procedure is swapped, so the first message through
  // WindowProc finds it.
  Attach(hwnd);
  subclassed_ = true;
  superProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWindowImplBase::WindowProc)));
  return true;
}

HWND CWindowImplBase::UnsubclassHwnd() {
  HWND hwnd = m_hWnd;
  if (!hwnd || !subclassed_) return nullptr;
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(superProc_));
  RemovePropW(hwnd, kObjectProperty);
  superProc_ = nullptr;
  subclassed_ = false;
  m_hWnd = nullptr;
  return hwnd;
}

LRESULT CALLBACK CWindowImplBase::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  CWindowImplBase* self = FromHandle(hwnd);
  // Only an object with no window yet takes the first message; the lpParam passed by CreateWnd is
  // not read.
  if (!self && t_creating && !t_creating->m_hWnd) {
    self = t_creating;
    self->Attach(hwnd);
  }
  if (!self) return ::DefWindowProcW(hwnd, msg, wParam, lParam);

  MSG current = {hwnd, msg, wParam, lParam, 0, {0, 0}};
  // Saved and restored so that messages sent during handling leave the outer currentMsg_ intact.
  const MSG* outer = self->currentMsg_;
  self->currentMsg_ = &current;
  LRESULT result = 0;
  BOOL handled = self->ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
  self->currentMsg_ = outer;
  if (!handled) {
    if (msg == WM_NCDESTROY) {
      WNDPROC super = self->superProc_;
      result = super ? CallWindowProcW(super, hwnd, msg, wParam, lParam) : ::DefWindowProcW(hwnd, msg, wParam, lParam);
    } else {
      result = self->DefWindowProc(msg, wParam, lParam);
    }
  }
  if (msg == WM_NCDESTROY) {
    if (self->subclassed_) SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->superProc_));
    RemovePropW(hwnd, kObjectProperty);
    self->superProc_ = nullptr;
    self->subclassed_ = false;
    self->m_hWnd = nullptr;
    // Called last, after every field is reset, since the object may be deleted inside it.
    self->OnFinalMessage(hwnd);
  }
  return result;
}
