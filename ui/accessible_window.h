// What a screen reader finds in a skinned window: the window answers
// WM_GETOBJECT with this object (MSAA IAccessible), whose children are the
// window's controls in layout order (panels only group them): their names,
// roles, states, default actions and the progress bar's value. The window
// and its controls raise the usual events through RaiseAccessibleEvent.
// UI thread.
#pragma once
#include <windows.h>
#include <oleacc.h>
#include <vector>

class CBaseElementCtl;
class CSkinWindowBase;

class CAccessibleWindow : public IAccessible {
 public:
  explicit CAccessibleWindow(CSkinWindowBase* window);

  // The window goes away: every later call fails as disconnected.
  void Disconnect() { window_ = nullptr; }
  // Children in order (child id = index + 1).
  std::vector<CBaseElementCtl*> Children() const;
  // The child id of a control, 0 (the window itself) when it is none of them.
  LONG ChildId(const CBaseElementCtl* control) const;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch (no type information: clients use the IAccessible calls)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focused) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selected) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(long* x, long* y, long* w, long* h, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

 private:
  virtual ~CAccessibleWindow() = default;
  // The control of a child id; null with *self for the window itself; false
  // when the id names nothing (or the window is gone).
  bool Resolve(const VARIANT& child, CBaseElementCtl** control) const;
  bool Shown(const CBaseElementCtl* control) const;

  LONG refs_ = 1;
  CSkinWindowBase* window_;
};

// Answers WM_GETOBJECT for `object` (the window's client) through the
// system's accessibility library; 0 when the library is missing.
LRESULT AccessibleResult(CAccessibleWindow* object, WPARAM wParam);
// Tells listening screen readers about `control` of its window (focus,
// value, state changes); nothing when the control has no skinned owner.
void RaiseAccessibleEvent(const CBaseElementCtl* control, DWORD event);
