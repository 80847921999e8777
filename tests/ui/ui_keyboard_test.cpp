// The skinned windows without a mouse, through real key input: the order
// Tab and Shift+Tab walk, Enter and Space acting on the focused control,
// Esc as the system close, the folder field taking typing, and the mark
// the focused control gets.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "app/global.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/button_ctl.h"
#include "ui/edit_ctl.h"
#include "ui/trans_window_ex.h"
#include "ui/ui_messages.h"

// Drives the English main window with real key input and checks how keyboard focus moves and acts.
// KeyboardTest::SetUp creates a KeyWindow, waits for its animation to end, and brings it to the
// foreground. Press sends a key, waits for its key-up, and then runs pending messages. KeyWindow
// hides the three side panels, so Tab only visits the main panel and the shared title controls. It
// also swaps the click handlers of chosen controls for recorders, so tests read clicks and
// closeCommands instead of real side effects.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// The English main window with its choosing panel; records clicks, presses
// and the system close command instead of acting on them.
class KeyWindow : public CTransWindowEx<KeyWindow> {
 public:
  void OnControlsCreated() override {
    // Only panel controls stay stops once these panels are hidden; the tab order test below
    // expects none of id_install_custom or id_btn_installdir.
    for (const wchar_t* id : {L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
      if (CBaseElementCtl* c = FindControl(id)) c->SetVisible(false);
    for (const wchar_t* id : {L"id_close", L"id_btn_min", L"id_install", L"id_checkbox", L"id_openurl",
                              L"id_userinstall", L"id_btn_arrowdown", L"id_install_custom", L"id_btn_installdir"}) {
      // Each handler holds its own copy of the id, and an id missing from the layout is skipped
      // without error.
      std::wstring name = id;
      if (CBaseElementCtl* c = FindControl(id))
        c->SetOnClick(HandlerRecord(std::function<int()>([this, name] {
          clicks.push_back(name);
          return 0;
        })));
    }
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    // The low four bits of wParam are used internally by the system, so the command is masked
    // before comparing. Handling it here and returning TRUE keeps the window open, so a test can
    // go on after Esc.
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
      ++closeCommands;
      result = 0;
      return TRUE;
    }
    return CTransWindowExBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
  }
  // Returns "(none)" rather than an empty id, so a lost focus reads clearly in a failed EXPECT_EQ.
  std::wstring FocusedId() {
    CBaseElementCtl* c = keyboardFocus.Current();
    return c ? c->id : L"(none)";
  }
  // Ids in the order their handlers ran; tests clear it before each case so a double click shows
  // as two entries.
  std::vector<std::wstring> clicks;
  int closeCommands = 0;
};

class KeyboardTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // Set before Create and reset to 0 in TearDown, so later tests see the default language again.
    Global().languageCode = 1;
    ASSERT_NE(window_.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
    // Input is sent only once the opening animation has ended, so keys reach a settled window.
    ASSERT_TRUE(RunUntil([&] { return !window_.IsAnimating(); }));
    SetForegroundWindow(window_.m_hWnd);
    SetFocus(window_.m_hWnd);
    uitest::SettleInput();
  }
  void TearDown() override {
    // Drops the recorder installed by the Enter and Space test, whose lambda refers to a local
    // that no longer exists.
    SetLinkOpener(nullptr);
    Global().languageCode = 0;
  }
  // A key (with Shift when asked) through real input, handled before return.
  void Press(WORD vk, bool shift = false) {
    if (shift)
      uitest::KeyChord(VK_SHIFT, vk);
    else
      uitest::KeyTap(vk);
    // A chord releases two keys (Shift and the key), so it waits for two key-ups against one for a
    // tap. RunPending then handles whatever the key handlers posted.
    ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, shift ? 2 : 1));
    uitest::RunPending();
  }

  uitest::InputWatch watch_;
  KeyWindow window_;
};

TEST_F(KeyboardTest, TabAndShiftTabWalkTheShownControlsInLayoutOrder) {
  // Tab wraps: after the last panel stop it reaches the title-bar id_close and id_btn_min, then
  // comes back to id_install. Shift+Tab walks the same ring backwards.
  EXPECT_EQ(window_.FocusedId(), L"id_install") << "the focus starts on the action below the title band";
  struct Step {
    bool shift;
    const wchar_t* focused;
  } steps[] = {
      {false, L"id_checkbox"}, {false, L"id_openurl"},     {false, L"id_userinstall"},
      {false, L"id_btn_arrowdown"}, {false, L"id_close"}, {false, L"id_btn_min"},
      {false, L"id_install"},  {true, L"id_btn_min"},      {true, L"id_close"},
      {true, L"id_btn_arrowdown"},
  };
  for (const Step& s : steps) {
    Press(VK_TAB, s.shift);
    EXPECT_EQ(window_.FocusedId(), s.focused) << (s.shift ? "Shift+Tab" : "Tab");
  }
  // The mark shows because the last moves came from the keyboard.
  EXPECT_TRUE(window_.keyboardFocus.MarkShown());
  // A disabled button and the controls of a hidden panel are no stops.
  auto* install = dynamic_cast<CButtonCtl*>(window_.FindControl(L"id_install"));
  ASSERT_NE(install, nullptr);
  // Both the button's own state and the element's enabled flag are cleared before the order is
  // read again.
  install->SetButtonEnabled(false);
  install->SetEnabled(false);
  // Clearing the focus lets it settle on id_checkbox, the first remaining panel stop, not on
  // id_close, which heads Order().
  window_.keyboardFocus.Set(nullptr, false);
  EXPECT_EQ(window_.FocusedId(), L"id_checkbox");
  std::vector<std::wstring> order;
  for (CBaseElementCtl* c : window_.keyboardFocus.Order()) order.push_back(c->id);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"id_close", L"id_btn_min", L"id_checkbox", L"id_openurl",
                                              L"id_userinstall", L"id_btn_arrowdown"}));
}

TEST_F(KeyboardTest, EnterAndSpaceActOnTheFocusedControlOnce) {
  std::vector<std::wstring> opened;
  SetLinkOpener([&](const std::wstring& url) { opened.push_back(url); });
  auto* box = dynamic_cast<CCheckBoxCtl*>(window_.FindControl(L"id_checkbox"));
  ASSERT_NE(box, nullptr);
  struct Case {
    const wchar_t* focus;
    WORD key;
    const wchar_t* click;  // the click handler that ran
    bool checkedAfter;
  } cases[] = {
      {L"id_install", VK_RETURN, L"id_install", false},
      {L"id_install", VK_SPACE, L"id_install", false},
      {L"id_checkbox", VK_SPACE, L"id_checkbox", true},
      {L"id_checkbox", VK_RETURN, L"id_checkbox", false},
      {L"id_openurl", VK_RETURN, L"id_openurl", false},
      {L"id_userinstall", VK_SPACE, L"id_userinstall", false},
  };
  for (const Case& c : cases) {
    window_.clicks.clear();
    // The second argument marks the move as made by the keyboard, as Tab would.
    window_.keyboardFocus.Set(window_.FindControl(c.focus), true);
    Press(c.key);
    // Waiting for a first click and then running pending messages gives a second click time to
    // arrive, so the exact one-item check catches doubles.
    ASSERT_TRUE(RunUntil([&] { return !window_.clicks.empty(); })) << c.focus;
    uitest::RunPending();
    EXPECT_EQ(window_.clicks, std::vector<std::wstring>{c.click}) << c.focus;
    // The checkbox state carries over from case to case: Space checks it and the next case's Enter
    // clears it. Reordering the cases changes checkedAfter.
    EXPECT_EQ(box->IsChecked(), c.checkedAfter) << c.focus;
  }
  // Link openings go to this recorder instead of a browser; only one is expected over all the
  // cases.
  EXPECT_EQ(opened.size(), 1u) << "the licence link opened its page once";
  // Esc is the system close command, whose closing rules the window applies.
  window_.clicks.clear();
  Press(VK_ESCAPE);
  ASSERT_TRUE(RunUntil([&] { return window_.closeCommands == 1; }));
  uitest::RunPending();
  // Esc reaches only the close command and not the click recorder of id_close.
  EXPECT_TRUE(window_.clicks.empty());
}

TEST_F(KeyboardTest, TabIntoTheFolderFieldTakesTypingAndTabLeavesIt) {
  // Shows the custom-folder panel in place of the main one, so its controls become the Tab stops.
  window_.FindControl(L"id_panel_main")->SetVisible(false);
  window_.FindControl(L"id_panel_userdef")->SetVisible(true);
  auto* field = dynamic_cast<CLayeredEditCtl*>(window_.FindControl(L"id_edit_installpath"));
  ASSERT_NE(field, nullptr);
  field->SetTitle(L"D:\\Games");
  window_.keyboardFocus.Set(window_.FindControl(L"id_install_custom"), true);
  Press(VK_TAB);
  EXPECT_EQ(window_.FocusedId(), L"id_edit_installpath");
  // The field edits through a popup edit, which must own the Win32 focus before typing is sent.
  ASSERT_TRUE(RunUntil([&] { return field->IsPopupOpen() && GetFocus() == field->PopupEdit(); }));
  uitest::SettleInput();
  uitest::TypeText(L"\\Plovex");
  // The typed text is appended to the seeded title, not put in its place.
  ASSERT_TRUE(RunUntil([&] { return field->GetTitle() == L"D:\\Games\\Plovex"; })) << "typing goes into the field";
  // A bare tap is used because the popup handles this Tab; the test then waits for the popup to
  // close and the focus to move.
  uitest::KeyTap(VK_TAB);
  ASSERT_TRUE(RunUntil([&] { return !field->IsPopupOpen(); }));
  ASSERT_TRUE(RunUntil([&] { return window_.FocusedId() == L"id_btn_installdir"; }));
  // The typed text is kept after the popup closes.
  EXPECT_EQ(field->GetTitle(), L"D:\\Games\\Plovex");
  Press(VK_RETURN);
  ASSERT_TRUE(RunUntil([&] { return !window_.clicks.empty(); }));
  EXPECT_EQ(window_.clicks.back(), L"id_btn_installdir");
}

TEST_F(KeyboardTest, TheFocusedControlCarriesAMarkOnlyAfterTheKeyboardMovedIt) {
  CBaseElementCtl* box = window_.FindControl(L"id_checkbox");
  RECT r = box->GetRect();
  // A point on the ring around the box, outside the box itself.
  auto ringPixel = [&] {
    CDibSurface canvas;
    EXPECT_TRUE(window_.RenderTo(canvas));
    // One pixel just left of the box at half its height, from a full render of the window.
    return uitest::At(canvas, r.left - 1, (r.top + r.bottom) / 2);
  };
  uitest::Pixel before = ringPixel();
  // Focus without the keyboard flag must not change the ring pixel (red and green are compared).
  window_.keyboardFocus.Set(box, false);  // as a click does
  uitest::Pixel clicked = ringPixel();
  EXPECT_EQ(clicked.r, before.r);
  EXPECT_EQ(clicked.g, before.g);
  // Shift+Tab then Tab bring the focus back to the box by keyboard, which turns the mark on.
  Press(VK_TAB, true);
  Press(VK_TAB);
  ASSERT_EQ(window_.FocusedId(), L"id_checkbox");
  uitest::Pixel marked = ringPixel();
  EXPECT_GT(marked.r + marked.g + marked.b, before.r + before.g + before.b + 150) << "a light ring on the dark frame";
}

}  // namespace
