// Text entry under real keyboard and mouse input: the layered folder field
// with its pop-up editor, the hosted system edits, the rich edit's pop-up,
// and the number and hot-key fields drawn by the toolkit.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "app/global.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/edit_ctl.h"
#include "ui/key_edit_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"
#include "ui/ui_messages.h"
#include "ui/xml_helper.h"

// These tests drive fields built from XML markup with real keyboard and mouse input. The fields
// covered are the layered folder field and its pop-up editor, hosted system edits, the rich edit
// pop-up, the number field and the hot-key field. FieldWindow records every check, notify, tab and
// edit-created message the fields send, together with the path field's title at each check.
// UtilityStandIn makes itself the global utility window, so pop-up close requests reach it, get
// recorded and get carried out. FieldTest builds, shows and focuses the window and clicks controls
// by their rectangles. Each test then types, waits on watched input or a RunUntil predicate, and
// checks titles, geometry, pixels or the recorded messages.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// The main window as the install flow sees it: records the messages its
// fields send.
class FieldWindow : public CTransWindowEx<FieldWindow> {
 public:
  // Stores wParam, which the folder test reads as the field's checkpath value. It also snapshots
  // the path field's title at the moment of the check, so a test can see the text typed so far.
  // With no "path" control only the check is stored, and titlesAtCheck then falls behind checks.
  LRESULT OnCheckPathMessage(UINT, WPARAM wParam, LPARAM, BOOL&) override {
    checks.push_back(int(wParam));
    if (CBaseElementCtl* path = FindControl(L"path")) titlesAtCheck.push_back(path->GetTitle());
    return 0;
  }
  // Counts each notify before forwarding it, so the base class still handles it as usual.
  LRESULT OnNotifyMessage(UINT m, WPARAM w, LPARAM l, BOOL& h) override {
    ++notifies;
    return CTransWindowExBase::OnNotifyMessage(m, w, l, h);
  }
  // Stores lParam; the folder field sends its index attribute here, 7 in kFolderField.
  LRESULT OnTabKeyMessage(UINT, WPARAM, LPARAM lParam, BOOL&) override {
    tabs.push_back(int(lParam));
    return 0;
  }
  // Counts edit-created notices on the way through, then passes every message to the base
  // dispatcher unchanged.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
    if (msg == UIM_EDITCREATED) ++editsCreated;
    return CTransWindowExBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result);
  }
  // Each vector keeps arrival order, so a test can compare exact sequences and the last entry is
  // always the newest.
  std::vector<int> checks;
  std::vector<std::wstring> titlesAtCheck;
  std::vector<int> tabs;
  int notifies = 0;
  int editsCreated = 0;
};

// Stands in for the process's utility window: records the pop-ups it is
// asked to close and closes them.
class UtilityStandIn {
 public:
  // A second instance's RegisterClassW fails because the class already exists, but CreateWindowExW
  // still finds the class registered earlier with the same procedure. Clearing the shared list
  // here gives each test an empty record of closed pop-ups.
  UtilityStandIn() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UiEditTestUtility";
    RegisterClassW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    Global().utilityWindow = hwnd_;
    closed().clear();
  }
  // The global is cleared before the window is destroyed, so it never names a dead handle.
  ~UtilityStandIn() {
    Global().utilityWindow = nullptr;
    DestroyWindow(hwnd_);
  }
  // The list is a function-local static because Proc is static and has no instance to reach. It
  // outlives every instance, which is why the constructor clears it.
  static std::vector<HWND>& closed() {
    static std::vector<HWND> list;
    return list;
  }

 private:
  // The pop-up's handle arrives in lParam and is recorded even if it is already gone.
  // DestroyWindow runs only while the handle is still a window, so a repeated request does no
  // harm.
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == UIM_CLOSEWINDOW) {
      HWND popup = reinterpret_cast<HWND>(lParam);
      closed().push_back(popup);
      if (IsWindow(popup)) DestroyWindow(popup);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  HWND hwnd_;
};

// Returns an empty string if the clipboard cannot be opened, holds no CF_UNICODETEXT, or cannot be
// locked. The text is copied before unlocking because the pointer is only valid while the lock is
// held.
std::wstring ClipboardText() {
  std::wstring text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Members are built in declaration order and destroyed in reverse, so utility_ is torn down before
// the window w_.
class FieldTest : public uitest::UiTest {
 protected:
  // Wraps the control markup in a window element of the given size, default 460 by 260, with the
  // style number and frame attributes passed through as they stand. The ASSERT inside only leaves
  // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Showing, raising and focusing the
  // window makes the synthesized input land on it.
  void Open(const char* controls, int w = 460, int h = 260) {
    std::string doc = "<window width='" + std::to_string(w) + "' height='" + std::to_string(h) +
                      "' style='2248146944' titleHeight='30' frame='ABOUTDIALOG' frameCorner='10,10,10,10'>" +
                      controls + "</window>";
    xml_.LoadFromText(doc);
    ASSERT_TRUE(w_.CreateFromElement(nullptr, xml_.GetRootElement()));
    ShowWindow(w_.m_hWnd, SW_SHOW);
    SetForegroundWindow(w_.m_hWnd);
    SetFocus(w_.m_hWnd);
    uitest::SettleInput();
  }
  // Turns a rectangle in the window into the screen point at its centre, which ClickAt takes.
  POINT Centre(const RECT& r) { return uitest::ScreenCentre(w_.m_hWnd, r); }
  // Waits for the release to be seen before settling, so the press and release have both been
  // handled when the test looks at state.
  void Click(const RECT& r) {
    POINT p = Centre(r);
    uitest::ClickAt(p.x, p.y);
    ASSERT_TRUE(watch_.WaitFor(WM_LBUTTONUP, 1));
    uitest::SettleInput();
  }

  CXmlHelper xml_;
  FieldWindow w_;
  uitest::InputWatch watch_;
  UtilityStandIn utility_;
};

// ---- layered folder field -------------------------------------------------------

const char kFolderField[] =
    "<layedit id='path' left='20' top='60' width='328' height='32' image='DLG_INPUT' textcolor='204,204,204' "
    "hovertext='204,204,204' downtext='255,255,255' checkpath='1' tab='1' index='7'/>"
    "<button id='elsewhere' left='20' top='160' width='96' height='32' image='DLG_BTN_NORMAL' title='Other'/>";

// Sets a starting text so that Ctrl+A has something to select and replace.
TEST_F(FieldTest, FolderFieldOpensAnEditorOverItsTextAndReportsEveryCharacter) {
  ASSERT_NO_FATAL_FAILURE(Open(kFolderField));
  auto* path = static_cast<CLayeredEditCtl*>(w_.FindControl(L"path"));
  path->SetTitle(L"C:\\Plovex");
  Click(path->GetRect());
  ASSERT_TRUE(path->IsPopupOpen());
  // The editor opens on the click, but focus reaches its edit later, so the test waits instead of
  // checking at once.
  ASSERT_TRUE(RunUntil([&] { return GetFocus() == path->PopupEdit(); }));

  // Exactly over the text area: (x + 10, y + 8, x + w - 10, y + h - 8).
  RECT popup = {}, owner = {};
  GetWindowRect(path->PopupWindow(), &popup);
  GetWindowRect(w_.m_hWnd, &owner);
  // The field is at 20,60 and is 328 by 32, so the editor sits at 20+10=30 and 60+8=68. It is
  // 328-20=308 wide and 32-16=16 high.
  EXPECT_EQ(popup.left - owner.left, 30);
  EXPECT_EQ(popup.top - owner.top, 68);
  EXPECT_EQ(popup.right - popup.left, 308);
  EXPECT_EQ(popup.bottom - popup.top, 16);
  // The editor is owned by the main window, not a child of it.
  EXPECT_EQ(GetWindow(path->PopupWindow(), GW_OWNER), w_.m_hWnd);
  EXPECT_EQ(SendMessageW(path->PopupEdit(), EM_GETLIMITTEXT, 0, 0), 5000);

  // Replace the text: Ctrl+A, then type. Each character, Ctrl+A's included,
  // posts one check, and the check sees the text typed so far.
  uitest::KeyChord(VK_CONTROL, 'A');
  uitest::TypeText(L"D:\\Games");
  // Ctrl+A counts as one check plus eight characters of D:\Games, nine in all. The test waits for
  // nine, drains pending work, then requires exactly nine so that no extra check slips in.
  ASSERT_TRUE(RunUntil([&] { return w_.checks.size() >= 9; }));
  uitest::RunPending();
  EXPECT_EQ(w_.checks.size(), 9u);
  EXPECT_EQ(w_.checks.back(), 1) << "the checkpath value";
  EXPECT_EQ(w_.titlesAtCheck.back(), L"D:\\Games") << "GetTitle reads the open editor";
  EXPECT_EQ(path->GetTitle(), L"D:\\Games");

  // Enter: one more check, the notify and the tab notice, and the entry ends.
  HWND editor = path->PopupWindow();
  uitest::KeyTap(VK_RETURN);
  ASSERT_TRUE(RunUntil([&] { return !path->IsPopupOpen() && !IsWindow(editor); }));
  uitest::RunPending();
  // Enter adds the tenth check: nine from typing plus one.
  EXPECT_EQ(w_.checks.size(), 10u);
  EXPECT_EQ(w_.notifies, 1);
  // One tab notice carrying the index attribute, 7.
  EXPECT_EQ(w_.tabs, std::vector<int>{7});
  EXPECT_EQ(UtilityStandIn::closed(), std::vector<HWND>{editor}) << "closed through the utility window";
  EXPECT_EQ(path->GetTitle(), L"D:\\Games");
  EXPECT_NE(path->GetEditState(), kEditDown) << "the press ended in the editor";

  // Tab ends it too.
  Click(path->GetRect());
  // Waits for both the editor and its focus, as at the first opening.
  ASSERT_TRUE(RunUntil([&] { return path->IsPopupOpen() && GetFocus() == path->PopupEdit(); }));
  uitest::TypeText(L"X");
  uitest::KeyTap(VK_TAB);
  ASSERT_TRUE(RunUntil([&] { return !path->IsPopupOpen(); }));
  uitest::RunPending();
  EXPECT_EQ(path->GetTitle(), L"D:\\GamesX");
  // Both X and Tab post a check: ten before, now twelve.
  EXPECT_EQ(w_.checks.size(), 12u);
  EXPECT_EQ(w_.notifies, 1) << "Tab does not notify";
  // Tab ends the entry with a second tab notice but no notify.
  EXPECT_EQ(w_.tabs.size(), 2u);
}

TEST_F(FieldTest, ClickingElsewhereClosesTheEditorAndTheFieldShowsTheText) {
  ASSERT_NO_FATAL_FAILURE(Open(kFolderField));
  auto* path = static_cast<CLayeredEditCtl*>(w_.FindControl(L"path"));
  // A render taken before any editing, used as the baseline for the final comparison.
  CDibSurface empty;
  ASSERT_TRUE(w_.RenderTo(empty));
  Click(path->GetRect());
  ASSERT_TRUE(RunUntil([&] { return path->IsPopupOpen() && GetFocus() == path->PopupEdit(); }));
  uitest::TypeText(L"E:\\Apps");
  // E:\Apps is seven characters, so seven checks mean every key has been handled.
  ASSERT_TRUE(RunUntil([&] { return w_.checks.size() >= 7; }));
  HWND editor = path->PopupWindow();
  // The display shows the editor over the field: light text on its dark ground.
  uitest::RunPending();
  CDibSurface screen;
  ASSERT_TRUE(uitest::CaptureScreen(w_.m_hWnd, screen));
  uitest::SavePng(screen, uitest::BuildPath(L"screenshots") + L"\\folder_field_editing.png");
  RECT area = path->TextRect();
  int light = 0, dark = 0;
  // Scans the first 60 columns of the text area in the screen capture. Near-white pixels are the
  // typed text and dark bluish pixels are the editor's ground; the test requires more than 15 and
  // more than 200 of them.
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.left + 60; ++x) {
      uitest::Pixel px = uitest::At(screen, x, y);
      light += px.r > 180 && px.g > 180 && px.b > 180;
      dark += px.r < 60 && px.g < 60 && px.b < 100;
    }
  EXPECT_GT(light, 15);
  EXPECT_GT(dark, 200);
  RECT other = w_.FindControl(L"elsewhere")->GetRect();
  POINT p = Centre(other);
  // The Other button is at left 20, width 96, so its centre is at x 68 and y 176. Moving 150 to
  // the right gives x 218 at the same height, below the folder field's 60 to 92 band and clear of
  // both controls.
  uitest::ClickAt(p.x + 150, p.y);  // empty frame, no control there
  ASSERT_TRUE(RunUntil([&] { return !IsWindow(editor); }));
  EXPECT_FALSE(path->IsPopupOpen());
  EXPECT_EQ(path->GetTitle(), L"E:\\Apps");

  // The layered window now paints the text where the editor was.
  uitest::RunPending();
  CDibSurface shown;
  ASSERT_TRUE(w_.RenderTo(shown));
  RECT tr = path->TextRect();
  int changed = 0;
  // The same 60 columns are compared between the baseline and the new render. More than 20 changed
  // pixels means the layered window now draws the text itself.
  for (int y = tr.top; y < tr.bottom; ++y)
    for (int x = tr.left; x < tr.left + 60; ++x) {
      uitest::Pixel a = uitest::At(empty, x, y), b = uitest::At(shown, x, y);
      changed += a.r != b.r || a.g != b.g || a.b != b.b;
    }
  EXPECT_GT(changed, 20);
}

TEST_F(FieldTest, EditorKeepsAtMostFiveThousandCharactersAndSupportsTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(Open(kFolderField));
  auto* path = static_cast<CLayeredEditCtl*>(w_.FindControl(L"path"));
  // 4998 characters plus the four typed ones would make 5002. The limit of 5000 keeps only "bc".
  path->SetTitle(std::wstring(4998, L'a'));
  Click(path->GetRect());
  ASSERT_TRUE(RunUntil([&] { return path->IsPopupOpen() && GetFocus() == path->PopupEdit(); }));
  uitest::TypeText(L"bcde");
  // Waiting for all four characters includes the refused ones, so the title is read only after
  // every key has been handled.
  ASSERT_TRUE(watch_.WaitFor(WM_CHAR, 4));
  EXPECT_EQ(path->GetTitle(), std::wstring(4998, L'a') + L"bc") << "the limit refuses the rest";

  // Select all, copy, and paste over a fresh text.
  path->SetTitle(L"F:\\Data");
  uitest::KeyChord(VK_CONTROL, 'A');
  uitest::KeyChord(VK_CONTROL, 'C');
  // Two chords release four keys.
  ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 4));
  EXPECT_EQ(ClipboardText(), L"F:\\Data");
  uitest::KeyTap(VK_END);
  uitest::TypeText(L";");
  uitest::KeyChord(VK_CONTROL, 'V');
  // One character comes from the semicolon and one from the control character that Ctrl+V
  // produces.
  ASSERT_TRUE(watch_.WaitFor(WM_CHAR, 2));
  EXPECT_EQ(path->GetTitle(), L"F:\\Data;F:\\Data");
  // Shift+Home selects back to the start; typing replaces the selection.
  uitest::KeyChord(VK_SHIFT, VK_HOME);
  uitest::TypeText(L"G");
  ASSERT_TRUE(watch_.WaitFor(WM_CHAR, 1));
  EXPECT_EQ(path->GetTitle(), L"G");
}

TEST_F(FieldTest, PasswordFieldShowsOneBulletPerCharacter) {
  ASSERT_NO_FATAL_FAILURE(Open(
      "<layedit id='secret' left='20' top='60' width='200' height='32' pWd='1' textcolor='255,255,255' "
      "hovertext='255,255,255' downtext='255,255,255'/>"
      "<layedit id='plain' left='20' top='120' width='200' height='32' textcolor='255,255,255' "
      "hovertext='255,255,255' downtext='255,255,255'/>"));
  auto* secret = static_cast<CLayeredEditCtl*>(w_.FindControl(L"secret"));
  auto* plain = static_cast<CLayeredEditCtl*>(w_.FindControl(L"plain"));
  secret->SetTitle(L"abcd");
  plain->SetTitle(L"\x25CF\x25CF\x25CF\x25CF");
  CDibSurface canvas;
  ASSERT_TRUE(w_.RenderTo(canvas));
  int differing = 0, inked = 0;
  RECT a = secret->TextRect(), b = plain->TextRect();
  // The two text rectangles are compared at the same offsets, allowing 8 per channel. The count of
  // bright red pixels in the secret field keeps the comparison from passing on two empty fields.
  for (int y = 0; y < a.bottom - a.top; ++y)
    for (int x = 0; x < a.right - a.left; ++x) {
      uitest::Pixel p = uitest::At(canvas, a.left + x, a.top + y), q = uitest::At(canvas, b.left + x, b.top + y);
      // The near-opaque fill lets a trace of the window's gradient through.
      differing += abs(p.r - q.r) > 8 || abs(p.g - q.g) > 8 || abs(p.b - q.b) > 8;
      inked += p.r > 200;
    }
  EXPECT_EQ(differing, 0) << "the secret field looks like four bullets";
  EXPECT_GT(inked, 10);
  // Its editor hides what is typed too.
  Click(secret->GetRect());
  ASSERT_TRUE(RunUntil([&] { return secret->IsPopupOpen(); }));
  // The pop-up editor is created with ES_PASSWORD, so the typed text stays hidden too.
  EXPECT_TRUE(GetWindowLongPtrW(secret->PopupEdit(), GWL_STYLE) & ES_PASSWORD);
}

TEST_F(FieldTest, ResizingTheWindowDoesNotMoveTheFolderField) {
  ASSERT_NO_FATAL_FAILURE(Open(
      "<layedit id='path' left='120' top='60' width='100' height='32' xAlignment='right'/>"
      "<button id='b' left='120' top='120' width='100' height='32' xAlignment='right'/>"));
  RECT fieldBefore = w_.FindControl(L"path")->GetRect();
  RECT buttonBefore = w_.FindControl(L"b")->GetRect();
  // The width goes from 460 to 560. The right-aligned button shifts 100 to the right, while the
  // folder field must keep its rectangle.
  SetWindowPos(w_.m_hWnd, nullptr, 0, 0, 560, 300, SWP_NOMOVE | SWP_NOZORDER);
  uitest::RunPending();
  RECT fieldAfter = w_.FindControl(L"path")->GetRect();
  EXPECT_EQ(w_.FindControl(L"b")->GetRect().left, buttonBefore.left + 100) << "ordinary controls follow";
  EXPECT_TRUE(EqualRect(&fieldBefore, &fieldAfter));
}

// ---- hosted system edits ----------------------------------------------------------

TEST_F(FieldTest, HostedEditTakesTypingAndReportsEnterAndTab) {
  // The panel at 10,40 holds three edits, and all three are counted below.
  ASSERT_NO_FATAL_FAILURE(Open(
      "<panel id='p' left='10' top='40' width='400' height='200'>"
      "<edit id='name' left='10' top='10' width='200' height='32' tab='1' style='1342242816'/>"
      "<simedit id='search' left='10' top='60' width='240' height='32' rightmargin='8'/>"
      "<edit id='secret' left='10' top='110' width='200' height='32' pWd='1' readonly='1'/></panel>"));
  auto* name = static_cast<CEditHostCtl*>(w_.FindControl(L"name"));
  auto* search = static_cast<CEditHostCtl*>(w_.FindControl(L"search"));
  auto* secret = static_cast<CEditHostCtl*>(w_.FindControl(L"secret"));
  EXPECT_EQ(w_.editsCreated, 3) << "each tells its owner";
  ASSERT_NE(name->EditWindow(), nullptr);
  // The system edit is parented to the main window, not to the panel.
  EXPECT_EQ(GetParent(name->EditWindow()), w_.m_hWnd);
  RECT child = {};
  GetWindowRect(name->EditWindow(), &child);
  MapWindowPoints(nullptr, w_.m_hWnd, reinterpret_cast<POINT*>(&child), 2);
  // The control lies at 10+10=20, 40+10=50 and is 200 by 32. The child sits 5 in and 5 down at
  // 25,55, and is 200-10=190 wide and 32-6=26 high.
  EXPECT_EQ(child.left, 25);
  EXPECT_EQ(child.top, 55);
  EXPECT_EQ(child.right - child.left, 190);
  EXPECT_EQ(child.bottom - child.top, 26);
  EXPECT_TRUE(GetWindowLongPtrW(secret->EditWindow(), GWL_STYLE) & ES_PASSWORD);
  EXPECT_TRUE(GetWindowLongPtrW(secret->EditWindow(), GWL_STYLE) & ES_READONLY);
  // The high word of EM_GETMARGINS is the right margin, taken from rightmargin='8'.
  EXPECT_EQ(HIWORD(SendMessageW(search->EditWindow(), EM_GETMARGINS, 0, 0)), 8);

  Click(name->GetRect());
  ASSERT_TRUE(RunUntil([&] { return GetFocus() == name->EditWindow(); }));
  uitest::TypeText(L"Plovex 2");
  uitest::KeyTap(VK_BACK);
  uitest::TypeText(L"3");
  // Plovex 2 is eight characters, plus the backspace and the 3, giving ten WM_CHARs. The backspace
  // removes the 2.
  ASSERT_TRUE(watch_.WaitFor(WM_CHAR, 10));
  EXPECT_EQ(name->GetTitle(), L"Plovex 3");
  uitest::KeyTap(VK_RETURN);
  uitest::KeyTap(VK_TAB);
  // Enter produces the notify and Tab produces the tab notice.
  ASSERT_TRUE(RunUntil([&] { return w_.notifies == 1 && w_.tabs.size() == 1; }));
  EXPECT_EQ(name->GetTitle(), L"Plovex 3") << "Enter and Tab type nothing";

  // On the layered window the control paints the child's text itself.
  CDibSurface canvas;
  ASSERT_TRUE(w_.RenderTo(canvas));
  RECT r = name->GetRect();
  int dark = 0;
  // Scans the rectangle inset by 6, across its first 74 columns. More than 20 pixels with low red
  // means the text was painted onto the layered canvas.
  for (int y = r.top + 6; y < r.bottom - 6; ++y)
    for (int x = r.left + 6; x < r.left + 80; ++x) dark += uitest::At(canvas, x, y).r < 100;
  EXPECT_GT(dark, 20);

  // Moving and hiding follow the control.
  name->SetPosSize(r.left + 30, r.top, 200, 32);
  GetWindowRect(name->EditWindow(), &child);
  MapWindowPoints(nullptr, w_.m_hWnd, reinterpret_cast<POINT*>(&child), 2);
  EXPECT_EQ(child.left, 55);
  // Hiding the panel must hide the child edit, because the system edit does not belong to the
  // panel.
  w_.FindControl(L"p")->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(name->EditWindow()));
  name->SetTitle(L"set");
  EXPECT_EQ(name->GetTitle(), L"set");
}

TEST_F(FieldTest, RichEditPlacesItsBorderedWindowOverTheControlAndFollowsTheWindow) {
  ASSERT_NO_FATAL_FAILURE(
      Open("<panel id='p' left='10' top='40' width='400' height='200'>"
           "<richedit id='notes' left='20' top='20' width='240' height='100' title='first line'/></panel>"));
  auto* notes = static_cast<CRichEditCtl*>(w_.FindControl(L"notes"));
  // The pop-up exists as soon as Open returns, before any click.
  ASSERT_NE(notes->PopupWindow(), nullptr);
  ASSERT_TRUE(RunUntil([&] { return IsWindowVisible(notes->PopupWindow()) != FALSE; }));
  wchar_t cls[64] = {};
  GetClassNameW(notes->PopupWindow(), cls, 64);
  EXPECT_STREQ(cls, L"EditWindow");
  // Maps the pop-up's screen rectangle into the main window's client coordinates.
  auto placed = [&](RECT* r) {
    GetWindowRect(notes->PopupWindow(), r);
    MapWindowPoints(nullptr, w_.m_hWnd, reinterpret_cast<POINT*>(r), 2);
  };
  RECT r = {};
  placed(&r);
  // The panel at 10,40 plus the control at 20,20 gives 30,60. The width stays 240, with no inset,
  // unlike the hosted edit.
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.right - r.left, 240);
  EXPECT_EQ(notes->GetTitle(), L"first line");

  // Typing goes into its edit; Enter starts a new line.
  POINT p = Centre(notes->GetRect());
  // The point at the control's centre must reach the inner edit, which shows the pop-up lies above
  // its owner. The handles are printed only to help diagnose a failure.
  EXPECT_EQ(WindowFromPoint(p), notes->EditWindow()) << "above its owner " << (void*)w_.m_hWnd << " popup " << (void*)notes->PopupWindow();
  uitest::ClickAt(p.x, p.y);
  ASSERT_TRUE(RunUntil([&] { return GetFocus() == notes->EditWindow(); }));
  // Ctrl+End puts the caret after the existing text before Enter.
  uitest::KeyChord(VK_CONTROL, VK_END);
  uitest::KeyTap(VK_RETURN);
  uitest::TypeText(L"second");
  // Enter and the six letters of "second" make seven WM_CHARs.
  ASSERT_TRUE(watch_.WaitFor(WM_CHAR, 7));
  EXPECT_EQ(notes->GetTitle(), L"first line\r\nsecond");

  // It paints a white inside with a blue border.
  CDibSurface screen;
  ASSERT_TRUE(uitest::CaptureScreen(notes->PopupWindow(), screen));
  // Column 0 is the border and column 2 lies inside, both on row 50. An inside sum above 740 means
  // each channel is close to white.
  uitest::Pixel edge = uitest::At(screen, 0, 50), inside = uitest::At(screen, 2, 50);
  EXPECT_GT(edge.b, edge.r + 60) << "blue border";
  EXPECT_GT(inside.r + inside.g + inside.b, 740);

  RECT before = {};
  GetWindowRect(w_.m_hWnd, &before);
  // The owner moves by 40,25. Client-relative placement stays at 30,60 only if the pop-up moved
  // with it.
  SetWindowPos(w_.m_hWnd, nullptr, before.left + 40, before.top + 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  uitest::RunPending();
  placed(&r);
  EXPECT_EQ(r.left, 30) << "still over the control after the window moved";
  EXPECT_EQ(r.top, 60);
  w_.FindControl(L"p")->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(notes->PopupWindow()));
}

// ---- number field -----------------------------------------------------------------------

TEST_F(FieldTest, NumberFieldKeepsFiveIntegerDigitsAndTwoDecimals) {
  ASSERT_NO_FATAL_FAILURE(Open("<panel id='p' left='10' top='40' width='400' height='200'>"
                               "<numedit id='n' left='10' top='10' width='160' height='32'/>"
                               "<numedit id='m' left='10' top='60' width='160' height='32'/></panel>"));
  auto* n = static_cast<CDUINumEdit*>(w_.FindControl(L"n"));
  auto* m = static_cast<CDUINumEdit*>(w_.FindControl(L"m"));
  // The field runs on the window's tick, which also drives the caret blink checked at the end.
  EXPECT_TRUE(n->IsTicking());
  // The cases run in order, each starting from the previous text and caret. After the backspace
  // the text is 12345.6 with the caret at the end. Left puts the caret before the 6, and Delete
  // removes the point before it, giving 123456. The keypad point then goes back in at the caret.
  // Right returns the caret to the end, and seven backspaces empty all seven characters.
  struct Case {
    const char* what;
    std::vector<WORD> keys;
    const wchar_t* text;
  } cases[] = {
      {"sixth digit refused", {'1', '2', '3', '4', '5', '6'}, L"12345"},
      {"then a point", {VK_OEM_PERIOD}, L"12345."},
      {"two decimals, the third refused", {'6', '7', '8'}, L"12345.67"},
      {"backspace removes before the caret", {VK_BACK}, L"12345.6"},
      {"delete acts as backspace", {VK_LEFT, VK_DELETE}, L"123456"},
      {"a keypad point is a point", {VK_DECIMAL}, L"12345.6"},
      {"a second point is refused", {VK_OEM_PERIOD}, L"12345.6"},
      {"clear it all", {VK_RIGHT, VK_BACK, VK_BACK, VK_BACK, VK_BACK, VK_BACK, VK_BACK, VK_BACK}, L""},
      {"an empty field refuses a point", {VK_OEM_PERIOD}, L""},
      {"a lone zero refuses digits", {VK_NUMPAD0, '5'}, L"0"},
      {"but takes a point", {VK_DECIMAL, VK_NUMPAD7}, L"0.7"},
      {"insert at the caret", {VK_LEFT, '4'}, L"0.47"},
  };
  // Clicking gives this field the focus; the assertion after it checks that at once.
  Click(n->GetRect());
  ASSERT_TRUE(n->IsFocused());
  for (const Case& c : cases) {
    for (WORD k : c.keys) uitest::KeyTap(k);
    // Waits for one key-up per tapped key before reading the text.
    ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, int(c.keys.size()))) << c.what;
    EXPECT_EQ(n->GetNumberText(), c.text) << c.what;
  }
  EXPECT_EQ(m->GetNumberText(), L"") << "keys reach only the focused field";

  // Clicking the other field moves the focus there.
  Click(m->GetRect());
  EXPECT_TRUE(m->IsFocused());
  EXPECT_FALSE(n->IsFocused());
  uitest::KeyTap('9');
  ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 1));
  EXPECT_EQ(m->GetNumberText(), L"9");
  EXPECT_EQ(n->GetNumberText(), L"0.47");

  // The caret blinks on the window's tick while focused.
  int before = m->GetState();
  ASSERT_TRUE(RunUntil([&] { return m->GetState() != before; }));
}

// ---- hot-key field -------------------------------------------------------------------------

TEST_F(FieldTest, HotkeyFieldNamesTheModifiersAndTheKey) {
  ASSERT_NO_FATAL_FAILURE(Open("<hotkey id='h' left='20' top='60' width='200' height='32'/>"));
  auto* h = static_cast<CHotkeyCtl*>(w_.FindControl(L"h"));
  // The fixed text shown when nothing is recorded, compared again whenever the record ends up
  // empty.
  EXPECT_EQ(h->BuildText(), L"\x65E0") << "nothing recorded";
  Click(h->GetRect());
  ASSERT_TRUE(h->IsFocused());
  // The release happened over the field, so it is left in its hover state.
  EXPECT_EQ(h->hotkeyState, kHotkeyHover) << "released over the field";

  // Holding only a modifier shows its name with a trailing separator and no key.
  uitest::KeyDown(VK_CONTROL);
  ASSERT_TRUE(watch_.WaitFor(WM_KEYDOWN, 1));
  EXPECT_EQ(h->BuildText(), L"Ctrl + ") << "Ctrl held, no key yet";
  uitest::KeyTap('A');
  uitest::KeyUp(VK_CONTROL);
  ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 2));
  EXPECT_EQ(h->BuildText(), L"Ctrl + A");

  // Each case holds its modifiers, taps the key, checks the text, then releases the modifiers. The
  // Insert cases show that a key with no name leaves only the placeholder, or only the modifiers
  // when some are held.
  struct Case {
    std::vector<WORD> held;
    WORD key;
    const wchar_t* text;
  } cases[] = {
      {{}, VK_F5, L"F5"},
      {{VK_SHIFT}, VK_NUMPAD3, L"Shift + Num 3"},
      {{VK_CONTROL, VK_SHIFT}, VK_OEM_4, L"Ctrl + Shift + ["},
      {{}, VK_LEFT, L"Left"},
      {{}, VK_OEM_5, L"\\"},
      {{}, VK_INSERT, L"\x65E0"},
      {{VK_CONTROL}, VK_INSERT, L"Ctrl + "},
  };
  for (const Case& c : cases) {
    for (WORD m : c.held) uitest::KeyDown(m);
    uitest::KeyTap(c.key);
    ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 1));
    EXPECT_EQ(h->BuildText(), c.text) << c.key;
    for (WORD m : c.held) uitest::KeyUp(m);
    ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, int(c.held.size())));
  }
  // The last case left Insert unrecorded, so the stored key code is zero.
  EXPECT_EQ(h->keyCode, 0u) << "a key without a name is forgotten";

  // Releasing bare modifiers shows what is still held.
  uitest::KeyDown(VK_SHIFT);
  ASSERT_TRUE(watch_.WaitFor(WM_KEYDOWN, 1));
  EXPECT_EQ(h->BuildText(), L"Shift + ");
  uitest::KeyUp(VK_SHIFT);
  ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 1));
  EXPECT_EQ(h->BuildText(), L"\x65E0");

  // A disabled field records nothing.
  h->SetHotkeyState(kHotkeyDisabled);
  uitest::KeyTap('B');
  ASSERT_TRUE(watch_.WaitFor(WM_KEYUP, 1));
  EXPECT_EQ(h->BuildText(), L"\x65E0");
}

}  // namespace
