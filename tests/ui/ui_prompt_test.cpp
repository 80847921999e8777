// The prompt dialog run modally over a main window, answered with real mouse
// clicks: which buttons each kind shows, what each returns, the help button,
// texts from the prompt table and the layout of the language.
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "app/global.h"
#include "base/closure.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/button_ctl.h"
#include "ui/prompt_dialog.h"
#include "ui/trans_window_ex.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// A bare skinned window that owns the prompts; it adds nothing to CTransWindowEx.
class OwnerWindow : public CTransWindowEx<OwnerWindow> {};

// The prompt dialog that is on screen now, if any.
CUIUpDate* OpenDialog() {
  // Finds a top-level window by the dialog's class name; the result is null if there is none, it
  // is hidden, or it is not a CUIUpDate.
  HWND hwnd = FindWindowExW(nullptr, nullptr, L"PlovexSkinDialog", nullptr);
  if (!hwnd || !IsWindowVisible(hwnd)) return nullptr;
  return dynamic_cast<CUIUpDate*>(CWindowImplBase::FromHandle(hwnd));
}

// The ids VisibleIds checks; id_btn_faq and id_static_remind are left out, so the expected sets
// never list them.
const std::vector<std::wstring> kAllIds = {L"id_btn_close",  L"id_static_tip1", L"id_static_tip2", L"id_btn_ok",
                                           L"id_btn_cancal", L"id_btn_quit",    L"id_btn_later",   L"id_btn_reboot",
                                           L"id_btn_goon",   L"id_btn_backup"};

class PromptTest : public uitest::UiTest {
 protected:
  // A fixed language, an empty prompt table and a fixed owner position give each test known texts
  // and placement; links are recorded instead of opened.
  void SetUp() override {
    Global().languageCode = 1;
    Global().prompts.byKey.clear();
    ASSERT_NE(owner_.Create(nullptr, L"TESTMAIN"), nullptr);
    SetWindowPos(owner_.m_hWnd, nullptr, 500, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetLinkOpener([this](const std::wstring& url) { opened_.push_back(url); });
  }
  // Puts back what SetUp changed, so later tests see language 0 and an empty table.
  void TearDown() override {
    SetLinkOpener(nullptr);
    Global().languageCode = 0;
    Global().prompts.byKey.clear();
  }

  // Runs `show` (which opens a prompt modally) from the UI loop; once the
  // dialog is on screen, `act` runs inside the modal loop. Returns what
  // `show` returned.
  int RunModal(std::function<int()> show, std::function<void(CUIUpDate&)> act) {
    // Shared by the poll and show tasks; delayed polls hold only a weak_ptr, so they do nothing
    // once RunModal has returned and freed the state.
    struct State {
      bool acted = false, finished = false;
      std::function<void()> poll;
    };
    auto state = std::make_shared<State>();
    int result = -1;
    base::MessageLoop* loop = &loop_;
    std::weak_ptr<State> weak = state;
    // Until the dialog is visible, the poll reposts itself after 10000; acted makes act run once,
    // and finished stops polling after show has returned.
    state->poll = [weak, loop, act] {
      auto s = weak.lock();
      if (!s || s->acted || s->finished) return;
      CUIUpDate* d = OpenDialog();
      if (!d) {
        loop->PostDelayedTask(base::MakeLambdaClosure([weak] {
          if (auto t = weak.lock()) t->poll();
        }), 10000);
        return;
      }
      s->acted = true;
      act(*d);
    };
    // The first poll is queued ahead of show; while no dialog is up it reposts itself, so later
    // polls run inside the modal loop that show starts.
    loop_.PostTask(base::MakeLambdaClosure([state] { state->poll(); }));
    // result is captured by reference; this task runs within loop_.Run() below, which returns only
    // after the quit posted here or the safety stop.
    loop_.PostTask(base::MakeLambdaClosure([&result, state, show, loop] {
      result = show();
      state->finished = true;
      loop->PostQuit();
    }));
    // A safety stop, far beyond any real run.
    loop_.PostDelayedTask(base::MakeLambdaClosure([weak, loop] {
      if (auto s = weak.lock())
        if (!s->finished) loop->PostQuit();
    }), 60 * 1000 * 1000);
    loop_.Run();
    // If act never ran, the dialog was never seen on screen before show returned.
    EXPECT_TRUE(state->acted);
    return result;
  }

  // A real click on a control of the dialog.
  void ClickControl(CUIUpDate& d, const wchar_t* id) {
    CBaseElementCtl* c = d.FindControl(id);
    // ASSERT_NE returns only from this helper; the caller carries on.
    ASSERT_NE(c, nullptr);
    // The click goes through the system's input queue at the control's screen centre, so the
    // dialog must be uncovered under the cursor.
    POINT p = uitest::ScreenCentre(d.m_hWnd, c->GetRect());
    uitest::MouseMoveTo(p.x, p.y);
    uitest::MouseDown();
    uitest::MouseUp();
  }

  // Only ids from kAllIds that exist and are visible; a missing control is left out rather than
  // failing.
  std::set<std::wstring> VisibleIds(CUIUpDate& d) {
    std::set<std::wstring> shown;
    for (const std::wstring& id : kAllIds)
      if (CBaseElementCtl* c = d.FindControl(id))
        if (c->IsVisible()) shown.insert(id);
    return shown;
  }

  OwnerWindow owner_;
  std::vector<std::wstring> opened_;
};

TEST_F(PromptTest, EachKindShowsItsButtonsAndAnswersByTheButtonClicked) {
  struct Case {
    int languageCode;
    int kind;
    std::set<std::wstring> shown;
    const wchar_t* click;
    int result;
  } cases[] = {
      {1, 0, {L"id_btn_close", L"id_static_tip1", L"id_btn_ok", L"id_btn_cancal"}, L"id_btn_ok", 1},
      {1, 0, {L"id_btn_close", L"id_static_tip1", L"id_btn_ok", L"id_btn_cancal"}, L"id_btn_cancal", 0},
      {1, 0, {L"id_btn_close", L"id_static_tip1", L"id_btn_ok", L"id_btn_cancal"}, L"id_btn_close", 0},
      {1, 1, {L"id_static_tip2", L"id_btn_quit"}, L"id_btn_quit", 1},
      {1, 2, {L"id_btn_close", L"id_static_tip2"}, L"id_btn_close", 0},
      {1, 3, {L"id_static_tip2", L"id_btn_later", L"id_btn_reboot"}, L"id_btn_reboot", 1},
      {1, 3, {L"id_static_tip2", L"id_btn_later", L"id_btn_reboot"}, L"id_btn_later", 0},
      {5, 2, {L"id_btn_close", L"id_static_tip2", L"id_btn_goon", L"id_btn_backup"}, L"id_btn_goon", 1},
      {3, 1, {L"id_static_tip2", L"id_btn_quit"}, L"id_btn_quit", 1},
  };
  // The visible buttons depend on the language as well as the kind: language 5, kind 2 adds goon
  // and backup to what language 1 shows.
  for (const Case& c : cases) {
    Global().languageCode = c.languageCode;
    std::string what = "language " + std::to_string(c.languageCode) + ", kind " + std::to_string(c.kind) + ", " +
                       std::string(c.click, c.click + wcslen(c.click));
    bool ownerDisabled = false;
    int result = RunModal([&] { return ShowPrompt(c.kind, L"Message text", owner_.m_hWnd); },
                          [&](CUIUpDate& d) {
                            EXPECT_EQ(VisibleIds(d), c.shown) << what;
                            // Read while the modal loop runs; after RunModal the owner must be
                            // enabled again.
                            ownerDisabled = !IsWindowEnabled(owner_.m_hWnd);
                            ClickControl(d, c.click);
                          });
    EXPECT_EQ(result, c.result) << what;
    EXPECT_TRUE(ownerDisabled) << what;
    EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd)) << what;
    EXPECT_EQ(OpenDialog(), nullptr) << what << ": closed";
  }
}

TEST_F(PromptTest, UiTasksKeepRunningWhileThePromptIsOpen) {
  int ticks = 0;
  int ticksWhenClicked = 0;
  // tick reposts itself every 20000, so ticks counts how often the loop got to run it; it captures
  // itself by reference.
  std::function<void()> tick = [&] {
    ++ticks;
    loop_.PostDelayedTask(base::MakeLambdaClosure(tick), 20000);
  };
  loop_.PostDelayedTask(base::MakeLambdaClosure(tick), 20000);
  int result = RunModal([&] { return ShowPrompt(kPromptNotice, L"Working behind", owner_.m_hWnd); },
                        [&](CUIUpDate& d) {
                          // The answer comes only after the loop has run tasks behind the dialog.
                          ASSERT_TRUE(RunUntil([&] { return ticks >= 5; }));
                          // One layer while the prompt's loop runs, and zero once it has returned.
                          EXPECT_EQ(base::MessageLoop::LayerLoopDepth(), 1);
                          EXPECT_EQ(d.FindControl(L"id_static_tip2")->GetTitle(), L"Working behind");
                          ticksWhenClicked = ticks;
                          ClickControl(d, L"id_btn_quit");
                        });
  EXPECT_EQ(result, 1);
  EXPECT_GE(ticksWhenClicked, 5);
  EXPECT_EQ(base::MessageLoop::LayerLoopDepth(), 0);
}

TEST_F(PromptTest, KeysAnswerFromTheDefaultButtonAndEscCloses) {
  struct Case {
    int kind;
    const wchar_t* startsOn;     // the default button
    std::vector<WORD> keys;      // Shift+Tab is written as 0
    int result;
  } cases[] = {
      {kPromptQuestion, L"id_btn_ok", {VK_RETURN}, 1},
      {kPromptQuestion, L"id_btn_ok", {VK_TAB, VK_SPACE}, 0},  // on to No
      {kPromptQuestion, L"id_btn_ok", {VK_ESCAPE}, 0},
      {kPromptNotice, L"id_btn_quit", {VK_RETURN}, 1},
      {kPromptNotice, L"id_btn_quit", {VK_ESCAPE}, 0},          // the system close: no answer given
      {kPromptRestart, L"id_btn_later", {VK_RETURN}, 0},
      {kPromptRestart, L"id_btn_later", {0, VK_RETURN}, 1},     // back to Restart
  };
  for (const Case& c : cases) {
    std::string what = "kind " + std::to_string(c.kind) + ", " + std::to_string(c.keys.size()) + " keys";
    int result = RunModal([&] { return ShowPrompt(c.kind, L"", owner_.m_hWnd); },
                          [&](CUIUpDate& d) {
                            // For each kind, the keyboard focus starts on the default button.
                            CBaseElementCtl* focused = d.keyboardFocus.Current();
                            ASSERT_NE(focused, nullptr) << what;
                            EXPECT_EQ(focused->id, c.startsOn) << what;
                            // Key presses go to the foreground window, so the dialog is brought
                            // forward and input settled before any key is sent.
                            SetForegroundWindow(d.m_hWnd);
                            uitest::SettleInput();
                            for (WORD k : c.keys) {
                              if (k == 0)
                                uitest::KeyChord(VK_SHIFT, VK_TAB);
                              else
                                uitest::KeyTap(k);
                            }
                          });
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(OpenDialog(), nullptr) << what << ": closed";
  }
}

TEST_F(PromptTest, HelpButtonOpensTheHelpAddressAndLeavesTheDialogOpen) {
  struct Case {
    const wchar_t* faq;
    std::vector<std::wstring> opened;
  } cases[] = {
      {L"https://www.plovex.example.com/faq", {L"https://www.plovex.example.com/faq"}},
      {L"file:///C:/Windows/system32/calc.exe", {}},
  };
  uitest::InputWatch watch;
  for (const Case& c : cases) {
    // The help address comes from the prompt table's FAQUrl entry; a file address must not reach
    // the link opener.
    Global().prompts.byKey[L"FAQUrl"] = c.faq;
    opened_.clear();
    int result = RunModal(
        [&] {
          // Built directly instead of through ShowPrompt so that the TESTPROMPTFAQ layout is used;
          // -2 keeps a failed Create apart from the dialog's answers.
          CUIUpDate dialog;
          dialog.kind = kPromptNotice;  // the kind that keeps the help button
          if (!dialog.Create(owner_.m_hWnd, L"TESTPROMPTFAQ")) return -2;
          return dialog.DoModal();
        },
        [&](CUIUpDate& d) {
          EXPECT_TRUE(d.FindControl(L"id_btn_faq")->IsVisible());
          ClickControl(d, L"id_btn_faq");
          ASSERT_TRUE(watch.WaitFor(WM_LBUTTONUP, 1));
          uitest::RunPending();  // the click's own posted message
          EXPECT_EQ(OpenDialog(), &d) << "the dialog stays";
          ClickControl(d, L"id_btn_quit");
        });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(opened_, c.opened) << "only web addresses are opened";
  }
}

TEST_F(PromptTest, TextsComeFromThePromptTableAndTheLayoutOfTheLanguage) {
  // One table entry, shared by every language case.
  Global().prompts.byKey[L"DiskSpace"] = L"Not enough space on C.";
  struct Case {
    int languageCode;
    const wchar_t* remind;
  } cases[] = {{1, L"Reminder"}, {3, L"\x3054\x6CE8\x610F"}, {0, L"\x63D0\x9192"}, {7, L"Reminder"}};
  for (const Case& c : cases) {
    Global().languageCode = c.languageCode;
    int result = RunModal([&] { return ShowPromptByKey(kPromptNotice, L"DiskSpace", owner_.m_hWnd); },
                          [&](CUIUpDate& d) {
                            EXPECT_EQ(d.FindControl(L"id_static_remind")->GetTitle(), c.remind);
                            EXPECT_EQ(d.FindControl(L"id_static_tip2")->GetTitle(), L"Not enough space on C.");
                            RECT dr = {}, orr = {};
                            GetWindowRect(d.m_hWnd, &dr);
                            GetWindowRect(owner_.m_hWnd, &orr);
                            // Horizontal centres must agree within a pixel.
                            EXPECT_NEAR((dr.left + dr.right) / 2, (orr.left + orr.right) / 2, 1)
                                << "centred on its owner";
                            ClickControl(d, L"id_btn_quit");
                          });
    EXPECT_EQ(result, 1);
  }
  // A dialog whose layout is missing returns 0 at once.
  CUIUpDate missing;
  // Create fails for a layout name that is not defined, and DoModal on that dialog returns 0
  // without blocking.
  EXPECT_FALSE(missing.Create(owner_.m_hWnd, L"NO_SUCH_PROMPT"));
  EXPECT_EQ(missing.DoModal(), 0);
}

}  // namespace
