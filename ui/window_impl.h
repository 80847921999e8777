// A small window layer: one object per system window, its own window class,
// and a message map written as a virtual ProcessWindowMessage.
#pragma once
#include <windows.h>

class CWindowImplBase {
 public:
  CWindowImplBase() = default;
  virtual ~CWindowImplBase();

  HWND m_hWnd = nullptr;

  // Registers the class (once per name) and creates the window bound to
  // this object. Returns the handle or null.
  HWND CreateWnd(HWND parent, const RECT& rect, const wchar_t* title, DWORD style, DWORD exStyle,
                 HMENU menuOrId = nullptr);
  BOOL DestroyWnd();

  // The message map: return TRUE when the message was handled and `result`
  // holds the answer; FALSE sends it on to the default processing.
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Called after WM_NCDESTROY, once the handle is gone.
  virtual void OnFinalMessage(HWND) {}
  virtual const wchar_t* GetWndClassName() const = 0;
  // Lets a window adjust its class before registration.
  virtual void GetWndClassInfo(WNDCLASSEXW& wc) const { (void)wc; }

  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // The message being processed now (for GetMessagePos-like needs).
  const MSG* CurrentMessage() const { return currentMsg_; }

  // Takes over an existing window (a system control) so that its messages
  // reach ProcessWindowMessage first; unhandled ones go to its old procedure.
  bool SubclassHwnd(HWND hwnd);
  HWND UnsubclassHwnd();

  static CWindowImplBase* FromHandle(HWND hwnd);
  static HMODULE Module();

 protected:
  // Destroys a still existing window without letting its messages reach
  // this object (for destructors).
  void DetachAndDestroy();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool RegisterWndClass();
  void Attach(HWND hwnd);

  WNDPROC superProc_ = nullptr;
  const MSG* currentMsg_ = nullptr;
  bool subclassed_ = false;
};
