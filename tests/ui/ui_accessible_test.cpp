// What a screen reader finds in the skinned windows, asked as one asks:
// AccessibleObjectFromWindow and AccessibleChildren, then each child's
// name, role, state and value; the default action; and the events that
// tell a reader of focus and progress.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>
#include <map>
#include <string>
#include <vector>
#include "app/global.h"
#include "tests/ui/choosing_window.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/button_ctl.h"
#include "ui/prompt_dialog.h"
#include "ui/static_ctl.h"
#include "ui/trans_window_ex.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

using ReadWindow = uitest::ChoosingWindow;

struct Child {
  std::wstring name, value;
  long role = 0, state = 0;
};

std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// The tree as a reader sees it: every child by the id of its control.
class Reader {
 public:
  explicit Reader(HWND hwnd) {
    HRESULT hr = AccessibleObjectFromWindow(hwnd, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&acc_));
    EXPECT_EQ(hr, S_OK);
  }
  ~Reader() {
    if (acc_) acc_->Release();
  }
  IAccessible* get() { return acc_; }
  std::vector<long> ChildIds() {
    long count = 0;
    EXPECT_EQ(acc_->get_accChildCount(&count), S_OK);
    std::vector<VARIANT> kids(static_cast<size_t>(count));
    long got = 0;
    EXPECT_EQ(AccessibleChildren(acc_, 0, count, kids.data(), &got), S_OK);
    std::vector<long> ids;
    for (long i = 0; i < got; ++i) {
      EXPECT_EQ(kids[size_t(i)].vt, VT_I4) << "controls are simple elements";
      ids.push_back(kids[size_t(i)].lVal);
      VariantClear(&kids[size_t(i)]);
    }
    return ids;
  }
  Child Read(long id) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = id;
    Child c;
    BSTR b = nullptr;
    acc_->get_accName(v, &b);
    c.name = Take(b);
    b = nullptr;
    acc_->get_accValue(v, &b);
    c.value = Take(b);
    VARIANT r;
    VariantInit(&r);
    if (acc_->get_accRole(v, &r) == S_OK) c.role = r.lVal;
    VARIANT s;
    VariantInit(&s);
    if (acc_->get_accState(v, &s) == S_OK) c.state = s.lVal;
    return c;
  }

 private:
  IAccessible* acc_ = nullptr;
};

// Child id of each control, by the order AccessibleChildren gave.
std::map<std::wstring, long> IdsByControl(CSkinWindowBase& w, Reader& reader) {
  std::map<std::wstring, long> ids;
  for (long id : reader.ChildIds()) {
    // The window tells which control a child id names.
    for (const wchar_t* name : {L"id_close", L"id_btn_min", L"id_static_version", L"id_install", L"id_checkbox",
                                L"id_openurl", L"id_edit_installpath", L"id_progress_download", L"id_btn_ok",
                                L"id_btn_cancal", L"id_btn_quit", L"id_static_tip1", L"id_static_remind"})
      if (CBaseElementCtl* c = w.FindControl(name))
        if (w.AccessibleChildId(c) == id) ids[name] = id;
  }
  return ids;
}

class AccessibleTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    Global().languageCode = 1;
    Global().installPath = L"C:\\Program Files\\Plovex";
  }
  void TearDown() override {
    Global().languageCode = 0;
    CoUninitialize();
  }
};

TEST_F(AccessibleTest, TheMainWindowReadsAsItsControls) {
  ReadWindow w;
  ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
  SetForegroundWindow(w.m_hWnd);
  SetFocus(w.m_hWnd);
  w.FindControl(L"id_edit_installpath")->SetTitle(L"D:\\Games\\Plovex");
  dynamic_cast<CCheckBoxCtl*>(w.FindControl(L"id_checkbox"))->SetChecked(true);
  dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"))->SetProgress(0.4f);
  Reader reader(w.m_hWnd);
  ASSERT_NE(reader.get(), nullptr);
  Child self = reader.Read(CHILDID_SELF);
  EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);
  EXPECT_EQ(self.name, L"Plovex") << "the text the skin draws as the caption";

  std::map<std::wstring, long> ids = IdsByControl(w, reader);
  struct Row {
    const wchar_t* control;
    const wchar_t* name;
    long role;
    long has, hasNot;
    const wchar_t* value;
  } rows[] = {
      {L"id_static_version", L"Plovex", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, STATE_SYSTEM_INVISIBLE, L""},
      {L"id_install", L"Install", ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED,
       STATE_SYSTEM_UNAVAILABLE | STATE_SYSTEM_INVISIBLE, L""},
      {L"id_checkbox", L"I have read and accept the Plovex License Agreement", ROLE_SYSTEM_CHECKBUTTON,
       STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE, STATE_SYSTEM_FOCUSED, L""},
      {L"id_openurl", L"I have read and accept the Plovex License Agreement", ROLE_SYSTEM_LINK,
       STATE_SYSTEM_LINKED, STATE_SYSTEM_INVISIBLE, L""},
      {L"id_edit_installpath", L"", ROLE_SYSTEM_TEXT, STATE_SYSTEM_INVISIBLE, 0, L"D:\\Games\\Plovex"},
      {L"id_progress_download", L"", ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_INVISIBLE, 0, L"40%"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(ids.count(r.control)) << "no child for " << std::string(r.control, r.control + wcslen(r.control));
    Child c = reader.Read(ids[r.control]);
    std::string what(r.control, r.control + wcslen(r.control));
    EXPECT_EQ(c.name, r.name) << what;
    EXPECT_EQ(c.role, r.role) << what;
    EXPECT_EQ(c.state & r.has, r.has) << what << " state " << std::hex << c.state;
    EXPECT_EQ(c.state & r.hasNot, 0) << what << " state " << std::hex << c.state;
    EXPECT_EQ(c.value, r.value) << what;
  }

  // A disabled button reads as unavailable; its default action is a press.
  auto* install = dynamic_cast<CButtonCtl*>(w.FindControl(L"id_install"));
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = ids[L"id_install"];
  BSTR action = nullptr;
  EXPECT_EQ(reader.get()->get_accDefaultAction(v, &action), S_OK);
  EXPECT_EQ(Take(action), L"Press");
  EXPECT_EQ(reader.get()->accDoDefaultAction(v), S_OK);
  ASSERT_TRUE(RunUntil([&] { return w.installClicks == 1; }));
  install->SetButtonEnabled(false);
  EXPECT_NE(reader.Read(ids[L"id_install"]).state & STATE_SYSTEM_UNAVAILABLE, 0);
  // Where the reader finds it on screen.
  long x = 0, y = 0, cx = 0, cy = 0;
  EXPECT_EQ(reader.get()->accLocation(&x, &y, &cx, &cy, v), S_OK);
  RECT r = install->GetRect();
  POINT origin = {r.left, r.top};
  ClientToScreen(w.m_hWnd, &origin);
  EXPECT_EQ(x, origin.x);
  EXPECT_EQ(cx, r.right - r.left);
  VARIANT hit;
  EXPECT_EQ(reader.get()->accHitTest(x + 5, y + 5, &hit), S_OK);
  EXPECT_EQ(hit.vt, VT_I4);
  EXPECT_EQ(hit.lVal, v.lVal);
}

TEST_F(AccessibleTest, APromptReadsAsADialogWithItsAnswers) {
  CUIUpDate dialog;
  dialog.kind = kPromptQuestion;
  ASSERT_TRUE(dialog.Create(nullptr));
  Reader reader(dialog.m_hWnd);
  ASSERT_NE(reader.get(), nullptr);
  Child self = reader.Read(CHILDID_SELF);
  EXPECT_EQ(self.role, ROLE_SYSTEM_DIALOG);
  EXPECT_EQ(self.name, L"Reminder");
  std::map<std::wstring, long> ids = IdsByControl(dialog, reader);
  struct Row {
    const wchar_t* control;
    const wchar_t* name;
    long role;
    bool shown;
  } rows[] = {
      {L"id_static_tip1", L"Exit the installation?", ROLE_SYSTEM_STATICTEXT, true},
      {L"id_btn_ok", L"Yes", ROLE_SYSTEM_PUSHBUTTON, true},
      {L"id_btn_cancal", L"No", ROLE_SYSTEM_PUSHBUTTON, true},
      {L"id_btn_quit", L"OK", ROLE_SYSTEM_PUSHBUTTON, false},
  };
  for (const Row& r : rows) {
    std::string what(r.control, r.control + wcslen(r.control));
    ASSERT_TRUE(ids.count(r.control)) << what;
    Child c = reader.Read(ids[r.control]);
    EXPECT_EQ(c.name, r.name) << what;
    EXPECT_EQ(c.role, r.role) << what;
    EXPECT_EQ((c.state & STATE_SYSTEM_INVISIBLE) == 0, r.shown) << what;
  }
  DestroyWindow(dialog.m_hWnd);
  // A reader that kept the object hears the window is gone.
  long count = 0;
  EXPECT_NE(reader.get()->get_accChildCount(&count), S_OK);
}

// Events a reader listens to: the focus moving and the bar's value.
std::vector<std::pair<DWORD, LONG>>& Heard() {
  static std::vector<std::pair<DWORD, LONG>> events;
  return events;
}

void CALLBACK Listen(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
  if (object == OBJID_CLIENT) Heard().push_back({event, child});
}

TEST_F(AccessibleTest, FocusAndProgressRaiseTheirEvents) {
  ReadWindow w;
  ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
  Heard().clear();
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, &Listen,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  w.ChangeFocus(w.FindControl(L"id_checkbox"), true);
  auto* bar = dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"));
  bar->SetProgress(0.25f);
  bar->SetProgress(0.251f);  // the same whole percentage: nothing new to say
  LONG box = w.AccessibleChildId(w.FindControl(L"id_checkbox"));
  LONG progress = w.AccessibleChildId(bar);
  ASSERT_TRUE(RunUntil([&] { return Heard().size() >= 2; }));
  uitest::RunPending();
  UnhookWinEvent(hook);
  std::vector<std::pair<DWORD, LONG>> expected = {{EVENT_OBJECT_FOCUS, box}, {EVENT_OBJECT_VALUECHANGE, progress}};
  EXPECT_EQ(Heard(), expected);
}

}  // namespace
