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
#include "installer/window/screen_reader_names.h"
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

// One child as the reader returned it; role and state stay 0 when their query does not answer
// S_OK.
struct Child {
  std::wstring name, value;
  long role = 0, state = 0;
};

std::wstring Take(BSTR b) {
  // The copy uses the stored length, not the first null, and the BSTR is freed here, so every
  // caller hands its string over.
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// The tree as a reader sees it: every child by the id of its control.
class Reader {
 public:
  explicit Reader(HWND hwnd) {
    // A failed request is recorded as a failure but leaves acc_ null; tests check get() before
    // using the reader.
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
    // The count sizes the array; only the first got entries are read, so a shorter answer is
    // handled.
    std::vector<VARIANT> kids(static_cast<size_t>(count));
    long got = 0;
    EXPECT_EQ(AccessibleChildren(acc_, 0, count, kids.data(), &got), S_OK);
    std::vector<long> ids;
    for (long i = 0; i < got; ++i) {
      // Each child must be a plain child id; an object child would have no lVal to return.
      EXPECT_EQ(kids[size_t(i)].vt, VT_I4) << "controls are simple elements";
      ids.push_back(kids[size_t(i)].lVal);
      // Clearing releases whatever a non-VT_I4 entry holds.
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
    // Name and value are allocated for the caller and passed to Take, which frees them.
    acc_->get_accName(v, &b);
    c.name = Take(b);
    // Reset so a failing get_accValue leaves nothing that Take would free a second time.
    b = nullptr;
    acc_->get_accValue(v, &b);
    c.value = Take(b);
    VARIANT r;
    VariantInit(&r);
    // Role and state are read from lVal only when the call succeeds, assuming a VT_I4 answer.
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
  // Each child id is matched against every listed name; names the window lacks are skipped, so the
  // map holds only listed controls that are children.
  std::map<std::wstring, long> ids;
  for (long id : reader.ChildIds()) {
    // The window tells which control a child id names.
    for (const wchar_t* name : {L"id_close", L"id_btn_min", L"id_static_version", L"id_install", L"id_checkbox",
                                L"id_openurl", L"id_edit_installpath", L"id_progress_download", L"id_btn_ok",
                                L"id_btn_cancal", L"id_btn_quit", L"id_static_tip1", L"id_static_remind",
                                L"id_btn_close", L"id_static_downing_size", L"id_btn_installdir",
                                L"id_static_tip2"})
      if (CBaseElementCtl* c = w.FindControl(name))
        if (w.AccessibleChildId(c) == id) ids[name] = id;
  }
  return ids;
}

class AccessibleTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // COM is set up per test and torn down in TearDown; the language code is reset there but the
    // install path is left as set.
    CoInitialize(nullptr);
    Global().languageCode = 1;
    Global().installPath = L"C:\\Program Files\\Plovex";
  }
  void TearDown() override {
    Global().languageCode = 0;
    CoUninitialize();
  }
};

// The main window in two languages, stage by stage: every control a reader
// reaches has a name in the window's language (the caption buttons, the
// folder field, the bar by its stage, the figures as one line), with its
// role, state and value; decoration is not in the tree.
TEST_F(AccessibleTest, TheMainWindowReadsAsItsControls) {
  // Per language: the code Global takes, the layout and prompt table resource names, and the names
  // each control must read.
  struct Language {
    int code;
    const wchar_t* layout;
    const wchar_t* prompts;
    const wchar_t *close, *minimize, *folder, *install, *agreement, *browse, *downloadBar, *installBar;
  } languages[] = {
      {1, L"ENGUIMAINWINDOW", L"ENGPROMPTINFO", L"Close", L"Minimize", L"Installation folder", L"Install",
       L"I have read and accept the Plovex License Agreement", L"Browse", L"Download progress",
       L"Installation progress"},
      {3, L"JPUIMAINWINDOW", L"JPPROMPTINFO", L"\u9589\u3058\u308b", L"\u6700\u5c0f\u5316",
       L"\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u5148\u30d5\u30a9\u30eb\u30c0\u30fc",
       L"\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb",
       L"Plovex\u306e\u30e9\u30a4\u30bb\u30f3\u30b9\u5951\u7d04\u3092\u8aad\u307f\u3001\u540c\u610f\u3057\u307e\u3057\u305f",
       L"\u53c2\u7167", L"\u30c0\u30a6\u30f3\u30ed\u30fc\u30c9\u306e\u9032\u884c\u72b6\u6cc1",
       L"\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb\u306e\u9032\u884c\u72b6\u6cc1"},
  };
  for (const Language& lang : languages) {
    // Each wide char is cut to a char; this holds for the ASCII layout names and only labels the
    // trace.
    std::string what_language(lang.layout, lang.layout + wcslen(lang.layout));
    SCOPED_TRACE(what_language);
    Global().languageCode = lang.code;
    // The prompt table supplies the bar's name in that language.
    const PromptTexts prompts = uitest::ReadPromptTable(lang.prompts);
    ReadWindow w;
    ASSERT_NE(w.Create(nullptr, lang.layout), nullptr);
    ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
    // Foreground and focus are given so Install can report itself focused.
    SetForegroundWindow(w.m_hWnd);
    SetFocus(w.m_hWnd);
    // As the program's window names them at creation.
    PrepareScreenReaderNames(w);
    NameProgressBar(w, prompts, false);
    w.FindControl(L"id_edit_installpath")->SetTitle(L"D:\\Games\\Plovex");
    dynamic_cast<CCheckBoxCtl*>(w.FindControl(L"id_checkbox"))->SetChecked(true);
    dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"))->SetProgress(0.4f);
    Reader reader(w.m_hWnd);
    ASSERT_NE(reader.get(), nullptr);
    Child self = reader.Read(CHILDID_SELF);
    EXPECT_EQ(self.role, ROLE_SYSTEM_CLIENT);
    EXPECT_EQ(self.name, L"Plovex") << "the text the skin draws as the caption";
    // A control whose child id is CHILDID_SELF is not a separate child, so the logo stays out of
    // the tree.
    EXPECT_EQ(w.AccessibleChildId(w.FindControl(L"id_static_logo")), CHILDID_SELF) << "the logo is decoration";

    struct Row {
      const wchar_t* control;
      const wchar_t* name;
      long role;
      // has lists bits that must all be set, hasNot bits that must all be clear; 0 in either
      // checks nothing.
      long has, hasNot;
      const wchar_t* value;
    };
    auto check = [&](const char* stage, const std::vector<Row>& rows) {
      SCOPED_TRACE(stage);
      // Ids are looked up afresh at each stage, so no stage relies on ids read before panels
      // changed.
      std::map<std::wstring, long> ids = IdsByControl(w, reader);
      for (const Row& r : rows) {
        std::string what(r.control, r.control + wcslen(r.control));
        ASSERT_TRUE(ids.count(r.control)) << "no child for " << what;
        Child c = reader.Read(ids[r.control]);
        EXPECT_EQ(c.name, r.name) << what;
        EXPECT_EQ(c.role, r.role) << what;
        // For example, has of FOCUSABLE|FOCUSED fails if either bit is missing.
        EXPECT_EQ(c.state & r.has, r.has) << what << " state " << std::hex << c.state;
        EXPECT_EQ(c.state & r.hasNot, 0) << what << " state " << std::hex << c.state;
        EXPECT_EQ(c.value, r.value) << what;
      }
      // Whatever a reader reaches says what it is.
      for (long id : reader.ChildIds()) {
        Child c = reader.Read(id);
        // Every visible child, listed in the rows or not, must carry a name.
        if (!(c.state & STATE_SYSTEM_INVISIBLE)) {
          EXPECT_FALSE(c.name.empty()) << "child " << id << " role " << c.role;
        }
      }
    };
    // kShown is the invisible bit: in hasNot a control must be shown, in has it must be hidden, as
    // the folder field and bar are at choosing.
    const long kShown = STATE_SYSTEM_INVISIBLE;
    // Install holds the focus here, so the checkbox must be focusable but not focused; the link
    // reads with the agreement text.
    check("choosing", {
        {L"id_close", lang.close, ROLE_SYSTEM_PUSHBUTTON, 0, kShown, L""},
        {L"id_btn_min", lang.minimize, ROLE_SYSTEM_PUSHBUTTON, 0, kShown, L""},
        {L"id_static_version", L"Plovex", ROLE_SYSTEM_STATICTEXT, STATE_SYSTEM_READONLY, kShown, L""},
        {L"id_install", lang.install, ROLE_SYSTEM_PUSHBUTTON, STATE_SYSTEM_FOCUSABLE | STATE_SYSTEM_FOCUSED,
         STATE_SYSTEM_UNAVAILABLE | kShown, L""},
        {L"id_checkbox", lang.agreement, ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED | STATE_SYSTEM_FOCUSABLE,
         STATE_SYSTEM_FOCUSED, L""},
        {L"id_openurl", lang.agreement, ROLE_SYSTEM_LINK, STATE_SYSTEM_LINKED, kShown, L""},
        {L"id_edit_installpath", lang.folder, ROLE_SYSTEM_TEXT, kShown, 0, L"D:\\Games\\Plovex"},
        {L"id_progress_download", lang.downloadBar, ROLE_SYSTEM_PROGRESSBAR, kShown, 0, L"40%"},
    });

    // Showing the custom panel must make the folder field visible and add the browse button.
    w.FindControl(L"id_panel_main")->SetVisible(false);
    w.FindControl(L"id_panel_userdef")->SetVisible(true);
    check("custom", {
        {L"id_edit_installpath", lang.folder, ROLE_SYSTEM_TEXT, 0, kShown, L"D:\\Games\\Plovex"},
        {L"id_btn_installdir", lang.browse, ROLE_SYSTEM_PUSHBUTTON, 0, kShown, L""},
    });

    // Downloading: the figures as the window shows them, read as one line.
    w.FindControl(L"id_panel_userdef")->SetVisible(false);
    w.FindControl(L"id_panel_download")->SetVisible(true);
    // The other texts of the download panel are hidden so only the figures remain.
    w.FindControl(L"id_static_installing")->SetVisible(false);
    w.FindControl(L"id_static_tryshutdown")->SetVisible(false);
    const std::pair<const wchar_t*, const wchar_t*> figures[] = {
        {L"id_static_downing_size", L"12.3M/45.6M"}, {L"id_static_downing_speed", L"1.2 MB/s"},
        {L"id_static_downing_time", L"3 min"}};
    for (const auto& f : figures) w.FindControl(f.first)->SetTitle(f.second);
    // The speed and time join the size's name, separated by commas, and drop out of the tree as
    // CHILDID_SELF.
    NameDownloadFigures(w);
    EXPECT_EQ(w.AccessibleChildId(w.FindControl(L"id_static_downing_speed")), CHILDID_SELF);
    EXPECT_EQ(w.AccessibleChildId(w.FindControl(L"id_static_downing_time")), CHILDID_SELF);
    check("downloading", {
        {L"id_progress_download", lang.downloadBar, ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, kShown, L"40%"},
        {L"id_static_downing_size", L"12.3M/45.6M, 1.2 MB/s, 3 min", ROLE_SYSTEM_STATICTEXT, 0, kShown, L""},
    });

    // Installing: the figures go, the bar is the installation's.
    for (const auto& f : figures) w.FindControl(f.first)->SetVisible(false);
    // Passing true renames the bar for installation; 0.9 then reads as "90%".
    NameProgressBar(w, prompts, true);
    dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"))->SetProgress(0.9f);
    check("installing", {
        {L"id_progress_download", lang.installBar, ROLE_SYSTEM_PROGRESSBAR, STATE_SYSTEM_READONLY, kShown, L"90%"},
    });
    // Each language destroys its window; the reader is released when the loop body ends.
    DestroyWindow(w.m_hWnd);
  }
}

// A control's default action, where it is on screen, and what lies under a point.
TEST_F(AccessibleTest, AReaderPressesFindsAndHitsAControl) {
  ReadWindow w;
  ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
  Reader reader(w.m_hWnd);
  ASSERT_NE(reader.get(), nullptr);
  std::map<std::wstring, long> ids = IdsByControl(w, reader);

  // A disabled button reads as unavailable; its default action is a press.
  auto* install = dynamic_cast<CButtonCtl*>(w.FindControl(L"id_install"));
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = ids[L"id_install"];
  BSTR action = nullptr;
  // The default action of the English Install button reads "Press".
  EXPECT_EQ(reader.get()->get_accDefaultAction(v, &action), S_OK);
  EXPECT_EQ(Take(action), L"Press");
  // Pressing through the reader must reach the button's click handler, counted in installClicks;
  // the count is awaited, not checked at once.
  EXPECT_EQ(reader.get()->accDoDefaultAction(v), S_OK);
  ASSERT_TRUE(RunUntil([&] { return w.installClicks == 1; }));
  // Once disabled, the same child must report unavailable.
  install->SetButtonEnabled(false);
  EXPECT_NE(reader.Read(ids[L"id_install"]).state & STATE_SYSTEM_UNAVAILABLE, 0);
  // Where the reader finds it on screen.
  long x = 0, y = 0, cx = 0, cy = 0;
  // accLocation answers in screen coordinates while GetRect is relative to the client area, hence
  // the conversion; only left edge and width are compared.
  EXPECT_EQ(reader.get()->accLocation(&x, &y, &cx, &cy, v), S_OK);
  RECT r = install->GetRect();
  POINT origin = {r.left, r.top};
  ClientToScreen(w.m_hWnd, &origin);
  EXPECT_EQ(x, origin.x);
  EXPECT_EQ(cx, r.right - r.left);
  VARIANT hit;
  // A point 5 pixels inside the top-left corner must hit the same child id.
  EXPECT_EQ(reader.get()->accHitTest(x + 5, y + 5, &hit), S_OK);
  EXPECT_EQ(hit.vt, VT_I4);
  EXPECT_EQ(hit.lVal, v.lVal);
}

// A prompt in two languages, as a question and as a notice: the dialog's
// title, its message, its answers and its close button, each named in the
// dialog's language; what its kind hides is marked invisible.
TEST_F(AccessibleTest, APromptReadsAsADialogWithItsAnswers) {
  // Per language: the prompt table and expected names; the Japanese No and OK read as in English.
  struct Language {
    int code;
    const wchar_t* prompts;
    const wchar_t *remind, *close, *question, *yes, *no, *ok;
  } languages[] = {
      {1, L"ENGPROMPTINFO", L"Reminder", L"Close", L"Exit the installation?", L"Yes", L"No", L"OK"},
      {3, L"JPPROMPTINFO", L"\u3054\u6ce8\u610f", L"\u9589\u3058\u308b",
       L"\u7d42\u4e86\u3057\u3066\u3082\u3088\u308d\u3057\u3044\u3067\u3059\u304b?", L"\u306f\u3044", L"No", L"OK"},
  };
  for (const Language& lang : languages) {
    SCOPED_TRACE(lang.code);
    Global().languageCode = lang.code;
    // The notice says what a refused package says in that language.
    const std::wstring notice = uitest::ReadPromptTable(lang.prompts).Get(L"PackageDamaged");
    // The notice must not be empty, or the tip2 check could pass on a blank name.
    ASSERT_FALSE(notice.empty());
    for (int kind : {kPromptQuestion, kPromptNotice}) {
      SCOPED_TRACE(kind);
      // A question shows close, tip1, yes and no; a notice shows tip2 and quit; the others must
      // read invisible.
      const bool question = kind == kPromptQuestion;
      CUIUpDate dialog;
      // The kind is set before Create.
      dialog.kind = kind;
      ASSERT_TRUE(dialog.Create(nullptr));
      if (!question) dialog.SetMessage(notice);
      Reader reader(dialog.m_hWnd);
      ASSERT_NE(reader.get(), nullptr);
      Child self = reader.Read(CHILDID_SELF);
      EXPECT_EQ(self.role, ROLE_SYSTEM_DIALOG);
      EXPECT_EQ(self.name, lang.remind);
      std::map<std::wstring, long> ids = IdsByControl(dialog, reader);
      struct Row {
        const wchar_t* control;
        std::wstring name;
        long role;
        bool shown;
      } rows[] = {
          {L"id_btn_close", lang.close, ROLE_SYSTEM_PUSHBUTTON, question},
          {L"id_static_tip1", lang.question, ROLE_SYSTEM_STATICTEXT, question},
          {L"id_btn_ok", lang.yes, ROLE_SYSTEM_PUSHBUTTON, question},
          {L"id_btn_cancal", lang.no, ROLE_SYSTEM_PUSHBUTTON, question},
          {L"id_static_tip2", question ? L"" : notice, ROLE_SYSTEM_STATICTEXT, !question},
          {L"id_btn_quit", lang.ok, ROLE_SYSTEM_PUSHBUTTON, !question},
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
      // After DestroyWindow the reader still holds the object, and it must now answer with a
      // failure.
      EXPECT_NE(reader.get()->get_accChildCount(&count), S_OK);
    }
  }
}

// Events a reader listens to: the focus moving and the bar's value.
std::vector<std::pair<DWORD, LONG>>& Heard() {
  // Kept as a function-local static because the hook callback carries no context; each test clears
  // it before hooking.
  static std::vector<std::pair<DWORD, LONG>> events;
  return events;
}

void CALLBACK Listen(HWINEVENTHOOK, DWORD event, HWND, LONG object, LONG child, DWORD, DWORD) {
  // Only events about the client object are kept, as event and child id pairs.
  if (object == OBJID_CLIENT) Heard().push_back({event, child});
}

TEST_F(AccessibleTest, FocusAndProgressRaiseTheirEvents) {
  ReadWindow w;
  ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
  Heard().clear();
  // The range covers every event from focus to value change; out of context, for this process
  // only, so events arrive through the message queue and are awaited.
  HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_VALUECHANGE, nullptr, &Listen,
                                       GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  ASSERT_NE(hook, nullptr);
  w.ChangeFocus(w.FindControl(L"id_checkbox"), true);
  auto* bar = dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"));
  bar->SetProgress(0.25f);
  // 0.25 and 0.251 are both 25%, so only one value change may be heard.
  bar->SetProgress(0.251f);  // the same whole percentage: nothing new to say
  LONG box = w.AccessibleChildId(w.FindControl(L"id_checkbox"));
  LONG progress = w.AccessibleChildId(bar);
  ASSERT_TRUE(RunUntil([&] { return Heard().size() >= 2; }));
  // Pending work is run so any further event is heard before the comparison.
  uitest::RunPending();
  UnhookWinEvent(hook);
  std::vector<std::pair<DWORD, LONG>> expected = {{EVENT_OBJECT_FOCUS, box}, {EVENT_OBJECT_VALUECHANGE, progress}};
  // Exactly the focus on the checkbox, then one value change of the bar, in that order.
  EXPECT_EQ(Heard(), expected);
}

}  // namespace
