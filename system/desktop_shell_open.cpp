/*
 * Opens a program or page by asking the desktop shell's process to run ShellExecute for it, so the
 * target starts with that process's rights. OpenThroughDesktopShell gathers DesktopShellFindings
 * and, where the shell window is another process's, walks over COM to the shell's IShellDispatch2
 * in ReachShellDispatch. ChooseDesktopOpenRoute then decides from those findings. ComRef and
 * TextVariant free their pointers and strings when they leave scope, and ComScope keeps COM
 * entered on the thread for the whole call.
 */
#include "system/desktop_shell_open.h"

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shldisp.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlobj.h>

namespace {

// A COM pointer released when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  // Hands out the slot for an out parameter without releasing what it holds, so each ComRef is
  // filled only once, while it is still null.
  T** Out() { return &p_; }
  void** OutVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Each call enters COM on the calling thread as an apartment and leaves it
// again, unless the thread is already in COM some other way.
class ComScope {
 public:
  // S_FALSE (already entered the same way) also counts as success and is balanced by
  // CoUninitialize. A thread in another apartment mode gets a failure and is left as it was.
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

HRESULT ReachShellDispatch(ComRef<IShellDispatch2>* out) {
  ComRef<IShellWindows> windows;
  // A local server, because the shell windows object is served by the shell's own process.
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                windows.OutVoid());
  if (FAILED(hr)) return hr;
  VARIANT location, root;
  VariantInit(&location);
  VariantInit(&root);
  V_VT(&location) = VT_I4;
  V_I4(&location) = CSIDL_DESKTOP;
  long hwnd = 0;
  ComRef<IDispatch> desktop;
  hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.Out());
  // FindWindowSW gives S_FALSE when no desktop window is registered; that case and a missing
  // dispatch both become E_FAIL, so the caller always sees a failing HRESULT.
  if (hr != S_OK || !desktop.get()) return FAILED(hr) ? hr : E_FAIL;
  ComRef<IServiceProvider> services;
  hr = desktop->QueryInterface(IID_IServiceProvider, services.OutVoid());
  if (FAILED(hr)) return hr;
  ComRef<IShellBrowser> browser;
  hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.OutVoid());
  if (FAILED(hr)) return hr;
  ComRef<IShellView> view;
  hr = browser->QueryActiveShellView(view.Out());
  if (FAILED(hr) || !view.get()) return FAILED(hr) ? hr : E_FAIL;
  ComRef<IDispatch> background;
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.OutVoid());
  if (FAILED(hr) || !background.get()) return FAILED(hr) ? hr : E_FAIL;
  ComRef<IShellFolderViewDual> folder_view;
  hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.OutVoid());
  if (FAILED(hr)) return hr;
  ComRef<IDispatch> application;
  hr = folder_view->get_Application(application.Out());
  if (FAILED(hr) || !application.get()) return FAILED(hr) ? hr : E_FAIL;
  return application->QueryInterface(IID_IShellDispatch2, out->OutVoid());
}

// A VARIANT holding a string (empty for an empty text), freed with it.
class TextVariant {
 public:
  explicit TextVariant(const std::wstring& text) {
    VariantInit(&v_);
    V_VT(&v_) = VT_BSTR;
    // SysAllocStringLen with length zero still gives a non-null empty BSTR, so ok() is false only
    // when the allocation failed.
    V_BSTR(&v_) = SysAllocStringLen(text.data(), UINT(text.size()));
  }
  ~TextVariant() { VariantClear(&v_); }
  VARIANT& get() { return v_; }
  bool ok() const { return V_BSTR(&v_) != nullptr; }

 private:
  VARIANT v_;
};

}  // namespace

// shellapi.h names ShellExecute as a macro; the interface method is meant here.
#pragma push_macro("ShellExecute")
#undef ShellExecute
static HRESULT CallShellExecute(IShellDispatch2* dispatch, BSTR file, VARIANT args, VARIANT dir, VARIANT verb,
                                VARIANT show) {
  return dispatch->ShellExecute(file, args, dir, verb, show);
}
#pragma pop_macro("ShellExecute")

DesktopOpenRoute ChooseDesktopOpenRoute(const DesktopShellFindings& found, const char** why) {
  const char* reason = nullptr;
  if (!found.shellWindow)
    reason = "no desktop shell runs";
  else if (found.shellProcessId == 0 || found.shellProcessId == found.ownProcessId)
    // Our own window as the shell would start the target with our rights.
    reason = "the shell window is not another process's";
  else if (FAILED(found.reach))
    reason = "the desktop shell cannot be reached";
  // The first condition that holds gives the reason; *why is written only on the direct route.
  if (!reason) return kOpenThroughDesktopShell;
  if (why) *why = reason;
  return kOpenDirectly;
}

bool OpenThroughDesktopShell(const std::wstring& target, const std::wstring& arguments,
                             const std::wstring& folder, const char** why) {
  DesktopShellFindings found;
  found.ownProcessId = GetCurrentProcessId();
  HWND shell = GetShellWindow();
  found.shellWindow = shell != nullptr;
  if (shell) GetWindowThreadProcessId(shell, &found.shellProcessId);
  // Declared before `dispatch`, so the interface is released before COM is left on this thread.
  ComScope com;
  ComRef<IShellDispatch2> dispatch;
  // The shell is asked only when its window belongs to another process.
  if (found.shellWindow && found.shellProcessId != 0 && found.shellProcessId != found.ownProcessId)
    found.reach = ReachShellDispatch(&dispatch);
  // Without a reached shell, `reach` keeps its E_FAIL default; the earlier conditions in
  // ChooseDesktopOpenRoute already explain those cases.
  if (ChooseDesktopOpenRoute(found, why) != kOpenThroughDesktopShell) return false;

  BSTR file = SysAllocStringLen(target.data(), UINT(target.size()));
  TextVariant args(arguments), dir(folder), verb(L"open");
  VARIANT show;
  VariantInit(&show);
  V_VT(&show) = VT_I4;
  V_I4(&show) = SW_SHOWNORMAL;
  // A failed allocation skips the call and gives E_OUTOFMEMORY, which takes the refusal path
  // below. `file` is freed here and the variants by their destructors.
  HRESULT hr = (file && args.ok() && dir.ok() && verb.ok())
                   ? CallShellExecute(dispatch.get(), file, args.get(), dir.get(), verb.get(), show)
                   : E_OUTOFMEMORY;
  SysFreeString(file);
  if (FAILED(hr)) {
    if (why) *why = "the desktop shell refused the request";
    return false;
  }
  return true;
}
