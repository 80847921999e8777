/*
 * Exposes a skinned window to MSAA screen readers as a single IAccessible object whose children
 * are the window's leaf controls. Each call first turns the caller's VARIANT child id into a
 * control through Resolve, then derives name, value, role or state from the control's type with
 * dynamic_cast. The child list is rebuilt from the window's control tree on every request, so ids
 * track the current layout. After Disconnect clears window_, every call that needs the window
 * returns kDisconnected. Functions from oleacc.dll are looked up at run time, and each feature
 * that needs one degrades to an empty answer when the library or export is absent.
 */
#include "ui/accessible_window.h"
#include <string>
#include "ui/button_ctl.h"
#include "ui/control_list.h"
#include "ui/edit_ctl.h"
#include "ui/skin_window.h"
#include "ui/static_ctl.h"
#include "ui/system_dll.h"

namespace {

// Every call that needs the window returns this once window_ is null, so a reader still holding
// the object after the window is gone gets an error instead of reaching the window.
const HRESULT kDisconnected = HRESULT(0x80010108L);  // RPC_E_DISCONNECTED

// The accessibility library, from the system folder only (it is no known DLL).
HMODULE Oleacc() {
  // A function-local static, so the load happens at most once per process, on first use; a null
  // result is cached too, and later calls do not retry.
  static HMODULE module = LoadSystemDll(L"oleacc.dll");
  return module;
}

// Looks the export up by name and casts it to Fn through void*; null when the library or the
// export is missing, which callers treat as "feature unavailable".
template <class Fn>
Fn OleaccFunction(const char* name) {
  HMODULE m = Oleacc();
  return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// Depth-first walk. A control with a child list is replaced by its children and is never listed
// itself; accessibleHidden is checked only on leaves. Example: panel P holding A and B, then C,
// gives ids A=1, B=2, C=3.
void Collect(const CControlList& list, std::vector<CBaseElementCtl*>* out) {
  for (size_t i = 0; i < list.Count(); ++i) {
    CBaseElementCtl* c = list.At(i);
    if (CControlList* children = c->ChildControls())
      Collect(*children, out);  // a panel only groups
    else if (!c->accessibleHidden)
      out->push_back(c);
  }
}

// With empty text, *out stays null and S_FALSE is returned, which IAccessible clients read as "no
// text". Otherwise a fresh BSTR goes to the caller.
HRESULT Text(const std::wstring& text, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// A name as a reader says it: without the spaces a layout text may carry.
HRESULT Name(const std::wstring& text, BSTR* out) {
  // Example: "  Next \r\n" gives b=2 and e=5, so substr(2, 4) is "Next". All-whitespace text is
  // treated as empty.
  size_t b = text.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return Text(std::wstring(), out);
  size_t e = text.find_last_not_of(L" \t\r\n");
  return Text(text.substr(b, e - b + 1), out);
}

// The first matching type wins, so the more specific kinds are tested before CButtonCtl. Anything
// unmatched is reported as static text.
LONG RoleOf(CBaseElementCtl* c) {
  if (dynamic_cast<CCheckBoxCtl*>(c)) return ROLE_SYSTEM_CHECKBUTTON;
  if (dynamic_cast<CRadioButtonCtl*>(c)) return ROLE_SYSTEM_RADIOBUTTON;
  if (dynamic_cast<CHyperLinkCtl*>(c)) return ROLE_SYSTEM_LINK;
  if (dynamic_cast<CTabCtl*>(c)) return ROLE_SYSTEM_PAGETAB;
  if (dynamic_cast<CButtonCtl*>(c)) return ROLE_SYSTEM_PUSHBUTTON;
  if (dynamic_cast<CProgressCtl*>(c)) return ROLE_SYSTEM_PROGRESSBAR;
  if (dynamic_cast<CLayeredEditCtl*>(c) || dynamic_cast<CEditHostCtl*>(c) || dynamic_cast<CRichEditCtl*>(c))
    return ROLE_SYSTEM_TEXT;
  return ROLE_SYSTEM_STATICTEXT;
}

bool Disabled(CBaseElementCtl* c) {
  // A button or layered edit that is enabled can still be disabled by its drawn state, so the
  // checks below ask for that state.
  if (!c->IsEnabled() && !dynamic_cast<CProgressCtl*>(c)) return true;  // a bar never takes the mouse
  if (auto* b = dynamic_cast<CButtonCtl*>(c)) return b->GetButtonState() == kButtonDisabled;
  if (auto* e = dynamic_cast<CLayeredEditCtl*>(c)) return e->GetEditState() == kEditDisabled;
  return false;
}

// The fraction is clamped to 0..1 and then rounded half up. Examples: 0.426 gives 42.6 + 0.5 =
// 43.1, so "43%"; -0.2 gives "0%"; 1.7 gives "100%".
std::wstring Percent(float fraction) {
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  return std::to_wstring(int(fraction * 100.0f + 0.5f)) + L"%";
}

}  // namespace

CAccessibleWindow::CAccessibleWindow(CSkinWindowBase* window) : window_(window) {}

// Rebuilt on every call, so adding or removing a control shifts the ids after it. Methods that
// look up several ids take one snapshot and reuse it.
std::vector<CBaseElementCtl*> CAccessibleWindow::Children() const {
  std::vector<CBaseElementCtl*> out;
  if (window_) Collect(window_->Controls(), &out);
  return out;
}

// Linear search over a fresh snapshot. A panel or an accessibleHidden leaf is not in the list and
// maps to the window itself.
LONG CAccessibleWindow::ChildId(const CBaseElementCtl* control) const {
  std::vector<CBaseElementCtl*> all = Children();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == control) return LONG(i + 1);
  return CHILDID_SELF;
}

// Only VT_I4 ids are accepted. CHILDID_SELF succeeds with a null control, and ids 1..count map to
// index id-1. Callers tell a bad id (E_INVALIDARG) from a closed window (kDisconnected) by testing
// window_.
bool CAccessibleWindow::Resolve(const VARIANT& child, CBaseElementCtl** control) const {
  *control = nullptr;
  if (!window_ || child.vt != VT_I4) return false;
  if (child.lVal == CHILDID_SELF) return true;
  std::vector<CBaseElementCtl*> all = Children();
  if (child.lVal < 1 || size_t(child.lVal) > all.size()) return false;
  *control = all[size_t(child.lVal - 1)];
  return true;
}

// Shown when it and every panel around it are visible.
bool CAccessibleWindow::Shown(const CBaseElementCtl* control) const {
  struct Walk {
    // When a panel contains the control, the panel's own visibility overrides its child's: a
    // visible control in a hidden panel yields 0. The value -1 lets the search go on to the next
    // siblings.
    static int In(const CControlList& list, const CBaseElementCtl* c) {  // 1 shown, 0 hidden, -1 absent
      for (size_t i = 0; i < list.Count(); ++i) {
        CBaseElementCtl* x = list.At(i);
        if (x == c) return x->IsVisible() ? 1 : 0;
        if (CControlList* children = x->ChildControls()) {
          int r = In(*children, c);
          if (r >= 0) return x->IsVisible() ? r : 0;
        }
      }
      return -1;
    }
  };
  // A control not found anywhere in the tree counts as not shown.
  return window_ && Walk::In(window_->Controls(), control) == 1;
}

// ---- IUnknown and IDispatch -----------------------------------------------------

HRESULT CAccessibleWindow::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // IAccessible derives from IDispatch and IUnknown, so all three requests return the same
  // pointer. Each success adds a reference that the caller must release.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
    *out = static_cast<IAccessible*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// refs_ starts at 1 for the creator's reference. Because the destructor is private, the object can
// only be destroyed through Release.
ULONG CAccessibleWindow::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

ULONG CAccessibleWindow::Release() {
  LONG n = InterlockedDecrement(&refs_);
  if (n == 0) delete this;
  return ULONG(n);
}

// Zero type infos tells automation clients that only the IAccessible calls can be used.
HRESULT CAccessibleWindow::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}
HRESULT CAccessibleWindow::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}
HRESULT CAccessibleWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CAccessibleWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---- IAccessible ------------------------------------------------------------------

HRESULT CAccessibleWindow::get_accParent(IDispatch** parent) {
  if (!parent) return E_POINTER;
  *parent = nullptr;
  if (!window_) return kDisconnected;
  typedef HRESULT(WINAPI * StdFn)(HWND, LONG, REFIID, void**);
  // The parent is the system's standard object for the window frame (OBJID_WINDOW). If oleacc
  // lacks the export, the answer is S_FALSE with a null parent.
  StdFn standard = OleaccFunction<StdFn>("CreateStdAccessibleObject");
  if (!standard) return S_FALSE;
  return standard(window_->m_hWnd, OBJID_WINDOW, IID_IDispatch, reinterpret_cast<void**>(parent));
}

HRESULT CAccessibleWindow::get_accChildCount(long* count) {
  if (!count) return E_POINTER;
  if (!window_) return kDisconnected;
  *count = long(Children().size());
  return S_OK;
}

HRESULT CAccessibleWindow::get_accChild(VARIANT child, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // Controls have no IDispatch of their own, so clients keep querying this object with the child
  // id. The window itself gets the same S_FALSE.
  return S_FALSE;  // controls are simple elements of this object
}

HRESULT CAccessibleWindow::get_accName(VARIANT child, BSTR* name) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // For the window itself: its title, else the first static control in layout order that is shown,
  // has a caption and starts above titleHeight.
  if (!c) {
    // The caption, else the first text the skin draws in the title band.
    if (!window_->title.empty()) return Name(window_->title, name);
    for (CBaseElementCtl* x : Children())
      if (dynamic_cast<CStaticCtl*>(x) && Shown(x) && !x->title.empty() && x->GetRect().top < window_->titleHeight)
        return Name(x->GetTitle(), name);
    return Name(std::wstring(), name);
  }
  // Naming precedence: explicit accessibleName, then a field's tip, then the caption, then the
  // tip, then a neighbour's caption.
  if (!c->accessibleName.empty()) return Name(c->accessibleName, name);
  // A field is named by its tip (its text is its value).
  if (dynamic_cast<CLayeredEditCtl*>(c) || dynamic_cast<CEditHostCtl*>(c)) return Name(c->GetTip(), name);
  if (!c->title.empty()) return Name(c->GetTitle(), name);
  if (!c->GetTip().empty()) return Name(c->GetTip(), name);
  // A box without a caption is labelled by the text right after it (the
  // agreement sentence beside its box).
  if (dynamic_cast<CCheckBoxCtl*>(c) || dynamic_cast<CRadioButtonCtl*>(c)) {
    // The neighbour is the next entry in the flattened list, which may lie in a different panel. A
    // box that is the last child gets an empty name.
    std::vector<CBaseElementCtl*> all = Children();
    for (size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i] == c) return Name(all[i + 1]->GetTitle(), name);
  }
  return Name(std::wstring(), name);
}

HRESULT CAccessibleWindow::get_accValue(VARIANT child, BSTR* value) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // For the window itself c is null, every cast fails, and the call ends in DISP_E_MEMBERNOTFOUND.
  // Example: a bar at 0.426 reads "43%".
  if (auto* bar = dynamic_cast<CProgressCtl*>(c)) return Text(Percent(bar->GetProgress()), value);
  if (auto* field = dynamic_cast<CLayeredEditCtl*>(c)) {
    std::wstring text = field->GetTitle();
    // The mask keeps the length: "abc" becomes "***".
    if (field->password) text.assign(text.size(), L'*');  // never read a secret aloud
    return Text(text, value);
  }
  if (dynamic_cast<CEditHostCtl*>(c) || dynamic_cast<CRichEditCtl*>(c)) return Text(c->GetTitle(), value);
  if (value) *value = nullptr;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CAccessibleWindow::get_accDescription(VARIANT child, BSTR* text) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // The tooltip, when the name came from the caption (a field's tip is its
  // name, its caption its value).
  const bool field = dynamic_cast<CLayeredEditCtl*>(c) || dynamic_cast<CEditHostCtl*>(c);
  // Reached only when the name came from the caption. A tip equal to the caption is skipped so the
  // reader does not say the same text twice. The window itself gets an empty description.
  if (c && !field && c->accessibleName.empty() && !c->title.empty() && c->GetTip() != c->title)
    return Text(c->GetTip(), text);
  return Text(std::wstring(), text);
}

HRESULT CAccessibleWindow::get_accRole(VARIANT child, VARIANT* role) {
  if (!role) return E_POINTER;
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  role->vt = VT_I4;
  // The window itself is a dialog or a client area, depending on IsDialog.
  role->lVal = c ? RoleOf(c) : window_->IsDialog() ? ROLE_SYSTEM_DIALOG : ROLE_SYSTEM_CLIENT;
  return S_OK;
}

HRESULT CAccessibleWindow::get_accState(VARIANT child, VARIANT* state) {
  if (!state) return E_POINTER;
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // A control counts as focused only when the window's HWND has keyboard focus and keyboardFocus
  // points at that control.
  bool windowHasFocus = GetFocus() == window_->m_hWnd;
  LONG s = 0;
  if (!c) {
    s = STATE_SYSTEM_FOCUSABLE;
    if (windowHasFocus) s |= STATE_SYSTEM_FOCUSED;
    if (!IsWindowVisible(window_->m_hWnd)) s |= STATE_SYSTEM_INVISIBLE;
  } else {
    if (!Shown(c)) s |= STATE_SYSTEM_INVISIBLE;
    if (Disabled(c)) s |= STATE_SYSTEM_UNAVAILABLE;
    if (c->AcceptsFocus()) {
      s |= STATE_SYSTEM_FOCUSABLE;
      if (windowHasFocus && window_->keyboardFocus.Current() == c) s |= STATE_SYSTEM_FOCUSED;
    }
    // The branches are exclusive, so only the first matching type adds its bits.
    if (auto* box = dynamic_cast<CCheckBoxCtl*>(c)) {
      if (box->IsChecked()) s |= STATE_SYSTEM_CHECKED;
    } else if (auto* radio = dynamic_cast<CRadioButtonCtl*>(c)) {
      if (radio->IsSelected()) s |= STATE_SYSTEM_CHECKED;
    } else if (dynamic_cast<CHyperLinkCtl*>(c)) {
      s |= STATE_SYSTEM_LINKED;
    } else if (auto* field = dynamic_cast<CLayeredEditCtl*>(c)) {
      if (field->readOnly) s |= STATE_SYSTEM_READONLY;
      if (field->password) s |= STATE_SYSTEM_PROTECTED;
    } else if (dynamic_cast<CProgressCtl*>(c) || dynamic_cast<CStaticCtl*>(c)) {
      s |= STATE_SYSTEM_READONLY;
    }
  }
  state->vt = VT_I4;
  state->lVal = s;
  return S_OK;
}

// No help text, topic or shortcut is offered; each answers S_FALSE with null outputs.
HRESULT CAccessibleWindow::get_accHelp(VARIANT, BSTR* help) { return Text(std::wstring(), help); }

HRESULT CAccessibleWindow::get_accHelpTopic(BSTR* file, VARIANT, long* topic) {
  if (file) *file = nullptr;
  if (topic) *topic = 0;
  return S_FALSE;
}

HRESULT CAccessibleWindow::get_accKeyboardShortcut(VARIANT, BSTR* keys) { return Text(std::wstring(), keys); }

HRESULT CAccessibleWindow::get_accFocus(VARIANT* focused) {
  if (!focused) return E_POINTER;
  VariantInit(focused);
  if (!window_) return kDisconnected;
  // S_FALSE leaves the VARIANT empty when focus lies outside the window. When focus is inside and
  // no control (or an unlisted one) holds it, the answer is CHILDID_SELF.
  if (GetFocus() != window_->m_hWnd) return S_FALSE;
  CBaseElementCtl* c = window_->keyboardFocus.Current();
  focused->vt = VT_I4;
  focused->lVal = c ? ChildId(c) : CHILDID_SELF;
  return S_OK;
}

HRESULT CAccessibleWindow::get_accSelection(VARIANT* selected) {
  if (!selected) return E_POINTER;
  VariantInit(selected);
  // There is no selection model, so a connected window always answers S_FALSE with an empty
  // VARIANT.
  return window_ ? S_FALSE : kDisconnected;
}

HRESULT CAccessibleWindow::get_accDefaultAction(VARIANT child, BSTR* action) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  if (!c) return Text(std::wstring(), action);
  // A check box names the change a press would make, so the action flips with its state.
  if (auto* box = dynamic_cast<CCheckBoxCtl*>(c)) return Text(box->IsChecked() ? L"Uncheck" : L"Check", action);
  if (dynamic_cast<CRadioButtonCtl*>(c)) return Text(L"Check", action);
  if (dynamic_cast<CHyperLinkCtl*>(c)) return Text(L"Jump", action);
  if (dynamic_cast<CTabCtl*>(c)) return Text(L"Switch", action);
  if (dynamic_cast<CButtonCtl*>(c)) return Text(L"Press", action);
  if (dynamic_cast<CLayeredEditCtl*>(c)) return Text(L"Edit", action);
  return Text(std::wstring(), action);
}

HRESULT CAccessibleWindow::accSelect(long flags, VARIANT child) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // Only SELFLAG_TAKEFOCUS is honoured; any other flags give S_FALSE. A focusable control first
  // gets the skin's focus, then the window takes system focus.
  if (!(flags & SELFLAG_TAKEFOCUS)) return S_FALSE;
  if (c && !c->AcceptsFocus()) return S_FALSE;
  if (c) window_->ChangeFocus(c, true);
  SetFocus(window_->m_hWnd);
  return S_OK;
}

HRESULT CAccessibleWindow::accLocation(long* x, long* y, long* w, long* h, VARIANT child) {
  if (!x || !y || !w || !h) return E_POINTER;
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  RECT r = {};
  if (c) {
    // Control rects are in layout units, and ToDevice scales each edge to client pixels.
    // MapWindowPoints then treats the RECT as two POINTs and converts both corners to screen
    // coordinates. Width and height are taken after mapping.
    RECT layout = c->GetRect();
    r = RECT{window_->ToDevice(layout.left), window_->ToDevice(layout.top), window_->ToDevice(layout.right),
             window_->ToDevice(layout.bottom)};
  } else {
    GetClientRect(window_->m_hWnd, &r);
  }
  MapWindowPoints(window_->m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
  *x = r.left;
  *y = r.top;
  *w = r.right - r.left;
  *h = r.bottom - r.top;
  return S_OK;
}

HRESULT CAccessibleWindow::accNavigate(long direction, VARIANT start, VARIANT* end) {
  if (!end) return E_POINTER;
  VariantInit(end);
  CBaseElementCtl* c = nullptr;
  if (!Resolve(start, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  long count = long(Children().size());
  long from = c ? ChildId(c) : CHILDID_SELF;
  long to = 0;
  switch (direction) {
    // Only logical moves over the flat list. With 3 children: FIRSTCHILD from self gives 1; NEXT
    // from 3, PREVIOUS from 1, or FIRSTCHILD from a child all give 0, which becomes S_FALSE.
    case NAVDIR_FIRSTCHILD: to = from == CHILDID_SELF && count ? 1 : 0; break;
    case NAVDIR_LASTCHILD: to = from == CHILDID_SELF ? count : 0; break;
    case NAVDIR_NEXT: to = from != CHILDID_SELF && from < count ? from + 1 : 0; break;
    case NAVDIR_PREVIOUS: to = from > 1 ? from - 1 : 0; break;
    default: return E_NOTIMPL;  // spatial directions: clients fall back to locations
  }
  if (to <= 0) return S_FALSE;
  end->vt = VT_I4;
  end->lVal = to;
  return S_OK;
}

HRESULT CAccessibleWindow::accHitTest(long x, long y, VARIANT* child) {
  if (!child) return E_POINTER;
  VariantInit(child);
  if (!window_) return kDisconnected;
  POINT p = {x, y};
  // The screen point is converted to client pixels, then to layout units with ToLayout. A point
  // outside the client area gives S_FALSE with an empty VARIANT; inside but over no shown control
  // gives CHILDID_SELF.
  ScreenToClient(window_->m_hWnd, &p);
  RECT client = {};
  GetClientRect(window_->m_hWnd, &client);
  if (!PtInRect(&client, p)) return S_FALSE;
  int lx = window_->ToLayout(p.x), ly = window_->ToLayout(p.y);
  std::vector<CBaseElementCtl*> all = Children();
  child->vt = VT_I4;
  child->lVal = CHILDID_SELF;
  for (size_t i = all.size(); i-- > 0;) {  // the topmost: the last drawn
    RECT r = all[i]->GetRect();
    // The test is half-open, so a point on a right or bottom edge belongs to the next control.
    if (Shown(all[i]) && lx >= r.left && lx < r.right && ly >= r.top && ly < r.bottom) {
      child->lVal = LONG(i + 1);
      break;
    }
  }
  return S_OK;
}

HRESULT CAccessibleWindow::accDoDefaultAction(VARIANT child) {
  CBaseElementCtl* c = nullptr;
  if (!Resolve(child, &c)) return window_ ? E_INVALIDARG : kDisconnected;
  // Only focusable controls have an action, run as a key press. The window itself and
  // non-focusable controls answer DISP_E_MEMBERNOTFOUND.
  if (!c || !c->AcceptsFocus()) return DISP_E_MEMBERNOTFOUND;
  c->PressByKey();
  return S_OK;
}

// Names and values are read-only to clients.
HRESULT CAccessibleWindow::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT CAccessibleWindow::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

// ---- window side ------------------------------------------------------------------

LRESULT AccessibleResult(CAccessibleWindow* object, WPARAM wParam) {
  typedef LRESULT(WINAPI * ResultFn)(REFIID, WPARAM, LPUNKNOWN);
  // The export is resolved once per process. If it or the object is missing, 0 is returned, the
  // same as a window that does not handle WM_GETOBJECT.
  static ResultFn result = OleaccFunction<ResultFn>("LresultFromObject");
  if (!result || !object) return 0;
  // The object is handed over through COM: the UI thread joins a
  // single-threaded apartment the first time a reader asks, for good.
  static bool apartment = [] {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means the thread already joined another apartment; that is accepted as
    // usable rather than failing.
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  }();
  if (!apartment) return 0;
  LRESULT r = result(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(object));
  return r < 0 ? 0 : r;  // a failure code: the system's own object answers
}

void RaiseAccessibleEvent(const CBaseElementCtl* control, DWORD event) {
  if (!control || !control->GetOwnerWindow()) return;
  auto* window = dynamic_cast<CSkinWindowBase*>(CWindowImplBase::FromHandle(control->GetOwnerWindow()));
  if (!window) return;
  LONG id = window->AccessibleChildId(control);
  // The event names the child id, so listeners ask this object back about the control. Controls
  // without an id, and events for the window itself, are not raised from here.
  if (id != CHILDID_SELF) NotifyWinEvent(event, window->m_hWnd, OBJID_CLIENT, id);
}
