// The control kinds in a real window: the button state machine, clicks only
// on release inside, deferred press and click, link addresses, the progress
// bar's length, radio groups, the memory button, tabs, the animated and
// frame-strip pictures, the option line, hidden panels and the tree.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "app/global.h"
#include "ui/button_ctl.h"
#include "ui/static_ctl.h"
#include "ui/tab_list_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"
#include "ui/tree_ctl.h"
#include "ui/ui_messages.h"
#include "ui/xml_helper.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// Concrete window type for the fixture: the CRTP base gets this class as its parameter, and
// nothing is added.
class ControlsWindow : public CTransWindowEx<ControlsWindow> {};

// Each test gets a fresh window built from the XML below, holding a button, a checkbox, two links
// and a progress bar inside a panel. Link opening is redirected into opened_, so no address leaves
// the process.
class ControlsTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // Control coordinates are window client pixels, and children of a panel are offset by the
    // panel. For example, the progress bar's left 10 inside the panel's left 6 gives an absolute
    // left of 16. The progress test checks exactly that.
    xml_.LoadFromText(
        "<window width='300' height='220' style='2248146944' titleHeight='20'>"
        "<button id='b' left='10' top='40' width='96' height='32' image='DLG_BTN_NORMAL' title='Go'/>"
        "<checkbox id='c' left='10' top='100' width='100' height='24' image='CHECKBOX' title='Agree'/>"
        "<link id='l' left='120' top='100' width='100' height='24' title='Site' "
        "url='https://www.plovex.example.com/license'/>"
        "<link id='bad' left='120' top='140' width='100' height='24' title='Run' url='file:///C:/x.exe'/>"
        "<panel id='p' left='6' top='180' width='200' height='24'>"
        "<progress id='pr' left='10' top='0' width='100' height='8' progress_width='100'/></panel>"
        "</window>");
    ASSERT_TRUE(w_.CreateFromElement(nullptr, xml_.GetRootElement()));
    // The opener captures this, so TearDown must reset it to nullptr before the fixture and its
    // opened_ vector are destroyed.
    SetLinkOpener([this](const std::wstring& url) { opened_.push_back(url); });
  }
  void TearDown() override { SetLinkOpener(nullptr); }

  // Messages are sent synchronously, so the control's state has changed by the time this returns.
  // MK_LBUTTON is set only on the down message, so a move during a drag carries no button flag.
  void Mouse(UINT msg, int x, int y) { SendMessageW(w_.m_hWnd, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y)); }
  // The move comes first so the window sees the pointer over the control before the press, as real
  // input would deliver it.
  void Click(int x, int y) {
    Mouse(WM_MOUSEMOVE, x, y);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
  }
  template <class T>
  T* Get(const wchar_t* id) {
    // static_cast does no type check, so the id must name a control that really is a T. KindsTest
    // uses dynamic_cast instead and gets null on a mismatch.
    return static_cast<T*>(w_.FindControl(id));
  }
  HandlerRecord Count(int* n) {
    // The handler increments *n and returns the new count. The counter must outlive the control's
    // use of the handler.
    return HandlerRecord(std::function<int()>([n] { return ++*n; }));
  }

  CXmlHelper xml_;
  ControlsWindow w_;
  std::vector<std::wstring> opened_;
};

// Every case presses at (50,50), inside the button (10..106 by 40..72). Only a release while the
// press is still armed inside produces a click. Case three shows that leaving disarms the press,
// and coming back before release does not re-arm it.
TEST_F(ControlsTest, ButtonClicksOnlyWhenReleasedWhereItWasPressed) {
  CButtonCtl* b = Get<CButtonCtl>(L"b");
  int clicks = 0, presses = 0;
  b->SetOnClick(Count(&clicks));
  b->SetOnPress(Count(&presses));
  struct Case {
    const char* what;
    std::vector<std::pair<UINT, POINT>> input;
    int clicks;
  } cases[] = {
      {"press and release inside", {{WM_MOUSEMOVE, {50, 50}}, {WM_LBUTTONDOWN, {50, 50}}, {WM_LBUTTONUP, {52, 52}}}, 1},
      {"drag off and release outside",
       {{WM_MOUSEMOVE, {50, 50}}, {WM_LBUTTONDOWN, {50, 50}}, {WM_MOUSEMOVE, {200, 50}}, {WM_LBUTTONUP, {200, 50}}},
       0},
      {"off and back on before release",
       {{WM_MOUSEMOVE, {50, 50}},
        {WM_LBUTTONDOWN, {50, 50}},
        {WM_MOUSEMOVE, {200, 50}},
        {WM_MOUSEMOVE, {50, 50}},
        {WM_LBUTTONUP, {50, 50}}},
       0},
  };
  for (const Case& c : cases) {
    // The counters are reset per case, so each expectation sees only that case's single press.
    clicks = presses = 0;
    for (const auto& step : c.input) Mouse(step.first, step.second.x, step.second.y);
    EXPECT_EQ(presses, 1) << c.what << ": the press fires at once";
    EXPECT_EQ(clicks, 0) << c.what << ": the click waits for its posted message";
    uitest::RunPending();
    EXPECT_EQ(clicks, c.clicks) << c.what;
    // Moving far outside ends any hover, so the next case starts from the normal state.
    Mouse(WM_MOUSEMOVE, 200, 200);
  }
}

TEST_F(ControlsTest, DisabledButtonIgnoresInputAndKeepsItsDisabledFrame) {
  CButtonCtl* b = Get<CButtonCtl>(L"b");
  int clicks = 0, presses = 0;
  b->SetOnClick(Count(&clicks));
  b->SetOnPress(Count(&presses));
  b->SetButtonEnabled(false);
  // The state changes at once, before any input arrives.
  EXPECT_EQ(b->GetButtonState(), kButtonDisabled);
  Click(50, 50);
  Mouse(WM_MOUSEMOVE, 200, 200);
  uitest::RunPending();
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(presses, 0);
  EXPECT_EQ(b->GetButtonState(), kButtonDisabled) << "hover and leave change nothing";

  // The disabled frame (the fourth of the strip) is what gets painted.
  CDibSurface disabled, normal;
  ASSERT_TRUE(w_.RenderTo(disabled));
  b->SetButtonEnabled(true);
  ASSERT_TRUE(w_.RenderTo(normal));
  // (12,60) lies inside the button's rect. Comparing brightness sums across the two renders shows
  // the disabled frame differs from the normal one.
  uitest::Pixel d = uitest::At(disabled, 12, 60), n = uitest::At(normal, 12, 60);
  EXPECT_NE(d.r + d.g + d.b, n.r + n.g + n.b);
  // Once re-enabled the button clicks again. The count of 1 is this click alone, since clicks made
  // while disabled counted nothing.
  Click(50, 50);
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, CheckBoxTogglesOnPressAndReportsThroughPressThenClick) {
  CCheckBoxCtl* c = Get<CCheckBoxCtl>(L"c");
  std::vector<std::string> events;
  // The press handler records the checked state it sees. Getting "press:checked" proves the toggle
  // happens before the press handler runs.
  c->SetOnPress(HandlerRecord(std::function<int()>([&] {
    events.push_back(c->IsChecked() ? "press:checked" : "press:clear");
    return 0;
  })));
  c->SetOnClick(HandlerRecord(std::function<int()>([&] {
    events.push_back("click");
    return 0;
  })));
  // (15,110) is inside the checkbox (10..110 by 100..124). The click handler runs only in
  // RunPending, after the press.
  Click(15, 110);
  uitest::RunPending();
  EXPECT_EQ(events, (std::vector<std::string>{"press:checked", "click"}));
  EXPECT_TRUE(c->IsChecked());
  Mouse(WM_MOUSEMOVE, 250, 200);
  // A checked box keeps kButtonDown instead of returning to normal when the pointer leaves.
  EXPECT_EQ(c->GetButtonState(), kButtonDown) << "a checked box stays down after the leave";
  Click(15, 110);
  uitest::RunPending();
  EXPECT_FALSE(c->IsChecked());
  events.clear();
  // SetChecked changes state without calling either handler.
  c->SetChecked(true);  // from code: nothing is posted
  uitest::RunPending();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(c->IsChecked());
}

TEST_F(ControlsTest, LinksOpenOnlyWebAddressesAndShowTheHand) {
  int clicks = 0;
  Get<CHyperLinkCtl>(L"l")->SetOnClick(Count(&clicks));
  // This clicks the good link (120..220 by 100..124) while the pointer is over it. The cursor is
  // checked while hovering.
  Click(150, 110);
  EXPECT_EQ(Get<CHyperLinkCtl>(L"l")->GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
  // This clicks the second link (its rows are 140..164). It has no handler, so clicks stays 1,
  // counting only the first link. opened_ holding just the web address shows the file address was
  // refused.
  Click(150, 150);
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://www.plovex.example.com/license"});
  Mouse(WM_MOUSEMOVE, 250, 200);
  // After the pointer leaves, the refused link reports the other standard cursor, not the hand.
  EXPECT_EQ(Get<CHyperLinkCtl>(L"bad")->GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  // A plain local path and a script address are both rejected by the opener check itself.
  EXPECT_FALSE(OpenLinkAddress(L"C:\\Windows\\notepad.exe"));
  EXPECT_FALSE(OpenLinkAddress(L"javascript:alert(1)"));
}

TEST_F(ControlsTest, ProgressBarLengthFollowsTheFraction) {
  CProgressCtl* pr = Get<CProgressCtl>(L"pr");
  // A disabled control is skipped by hit tests, so the bar never takes mouse input.
  EXPECT_FALSE(pr->IsEnabled()) << "never takes mouse input";
  EXPECT_EQ(pr->GetRect().left, 16) << "moved by its panel";
  // SetProgress posts UIM_REDRAW to the window. PM_REMOVE takes it off the queue, so the check
  // both proves the request was posted and consumes it.
  pr->SetProgress(0.425f);
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, w_.m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_REMOVE)) << "redraw asked for";
  CDibSurface canvas;
  ASSERT_TRUE(w_.RenderTo(canvas));
  // 100 x 0.425 = 42 pixels of the green bar, then the grey track.
  uitest::Pixel bar = uitest::At(canvas, 16 + 41, 184), track = uitest::At(canvas, 16 + 43, 184);
  EXPECT_GT(bar.g, 150);
  EXPECT_LT(track.g, 80);
}

}  // namespace

// ---- the other kinds ---------------------------------------------------------

namespace {

// A 32-bit picture strip of `colours.size()` frames, each fw x h of one
// opaque colour.
HBITMAP MakeStrip(const std::vector<COLORREF>& colours, int fw, int h) {
  // Frames sit side by side, so one row is fw * n pixels wide. For n = 11 and fw = 20 the stride
  // is 220, and frame 5 covers x 100..119. The caller owns the bitmap and must DeleteObject it.
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = fw * int(colours.size());
  // A negative height makes the DIB top-down, so row 0 in memory is the top row.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  DWORD* p = static_cast<DWORD*>(bits);
  for (int y = 0; y < h; ++y)
    for (size_t f = 0; f < colours.size(); ++f)
      for (int x = 0; x < fw; ++x) {
        // A COLORREF stores red in its low byte, while a 32-bit DIB pixel read as a DWORD is
        // 0xAARRGGBB. The channels are therefore moved, and alpha is set to FF.
        COLORREF c = colours[f];
        p[y * fw * int(colours.size()) + int(f) * fw + x] =
            0xFF000000u | (DWORD(GetRValue(c)) << 16) | (DWORD(GetGValue(c)) << 8) | GetBValue(c);
      }
  return bmp;
}

std::vector<COLORREF> Palette(int n) {
  std::vector<COLORREF> colours;
  // The channels vary with i, so neighbouring frames differ. For example, i = 0 gives (10,200,0),
  // i = 5 gives (110,125,109) and i = 10 gives (210,50,218). Red stays at or below 255 for i up to
  // 12.
  for (int i = 0; i < n; ++i) colours.push_back(RGB(20 * i + 10, 200 - 15 * i, (i * 73) % 256));
  return colours;
}

// Each channel must be within tolerance of the colour, inclusive.
bool Near(const uitest::Pixel& p, COLORREF c, int tolerance = 6) {
  return abs(p.r - GetRValue(c)) <= tolerance && abs(p.g - GetGValue(c)) <= tolerance &&
         abs(p.b - GetBValue(c)) <= tolerance;
}

// Two frames of one pixel, red then blue, 100 ms each.
const unsigned char kTwoFrameGif[] = {
    'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen 1 x 1, two colours
    0xFF, 0, 0, 0, 0, 0xFF,                                  // red, blue
    0x21, 0xF9, 4, 0, 10, 0, 0, 0,                           // delay 10/100 s
    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0,       // pixel of colour 0
    0x21, 0xF9, 4, 0, 10, 0, 0, 0,                           //
    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 1, 0,       // pixel of colour 1
    0x3B};

// Same CRTP pattern as ControlsWindow.
class KindsWindow : public CTransWindowEx<KindsWindow> {};

class KindsTest : public uitest::UiTest {
 protected:
  // Each test passes its own controls, which are wrapped in a 400 x 300 framed window.
  void Open(const std::string& controls) {
    xml_.LoadFromText("<window width='400' height='300' style='2248146944' titleHeight='20' frame='ABOUTDIALOG' "
                      "frameCorner='10,10,10,10'>" +
                      controls + "</window>");
    // An ASSERT in a helper only returns from the helper. Callers therefore wrap Open in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(w_.CreateFromElement(nullptr, xml_.GetRootElement()));
  }
  void Mouse(UINT msg, int x, int y) {
    SendMessageW(w_.m_hWnd, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
  }
  void Click(int x, int y) {
    Mouse(WM_MOUSEMOVE, x, y);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
  }
  // Each call renders the whole window again. Tests that step on paint count these renders.
  uitest::Pixel Rendered(int x, int y) {
    CDibSurface canvas;
    EXPECT_TRUE(w_.RenderTo(canvas));
    return uitest::At(canvas, x, y);
  }
  template <class T>
  T* Get(const wchar_t* id) {
    return dynamic_cast<T*>(w_.FindControl(id));
  }
  // The label is copied into the handler, but the log pointer must outlive it.
  HandlerRecord Record(std::vector<std::wstring>* log, const std::wstring& what) {
    return HandlerRecord(std::function<int()>([log, what] {
      log->push_back(what);
      return 0;
    }));
  }

  CXmlHelper xml_;
  KindsWindow w_;
};

TEST_F(KindsTest, RadioButtonsSelectOnPressAndClearTheOthersOfTheirPanel) {
  // Absolute rows: r1 is 30..54, r2 is 60..84 and r3 is 100..124, all from x 10 to 110. Panels g1
  // and g2 form separate groups.
  ASSERT_NO_FATAL_FAILURE(Open(
      "<panel id='g1' left='10' top='30' width='300' height='60'>"
      "<radiobutton id='r1' left='0' top='0' width='100' height='24' title='One'/>"
      "<radiobutton id='r2' left='0' top='30' width='100' height='24' title='Two'/></panel>"
      "<panel id='g2' left='10' top='100' width='300' height='30'>"
      "<radiobutton id='r3' left='0' top='0' width='100' height='24' title='Three'/></panel>"));
  auto* r1 = Get<CRadioButtonCtl>(L"r1");
  auto* r2 = Get<CRadioButtonCtl>(L"r2");
  auto* r3 = Get<CRadioButtonCtl>(L"r3");
  ASSERT_TRUE(r1 && r2 && r3);
  EXPECT_FALSE(r1->IsLayered()) << "radio buttons draw with the layered flag cleared";
  std::vector<std::wstring> log;
  r1->SetOnClick(Record(&log, L"r1"));
  r2->SetOnClick(Record(&log, L"r2"));
  Click(20, 40);
  Click(20, 112);
  EXPECT_TRUE(r1->IsSelected());
  EXPECT_TRUE(r3->IsSelected());
  Click(20, 70);
  EXPECT_TRUE(r2->IsSelected());
  EXPECT_FALSE(r1->IsSelected()) << "same panel: cleared";
  // Clearing a button also drops it back to kButtonNormal.
  EXPECT_EQ(r1->GetButtonState(), kButtonNormal);
  EXPECT_TRUE(r3->IsSelected()) << "another panel is another group";
  Mouse(WM_MOUSEMOVE, 350, 250);
  EXPECT_EQ(r2->GetButtonState(), kButtonDown) << "a selected button stays down after the leave";
  uitest::RunPending();
  // r3 has no handler, so only r1 and r2 appear.
  EXPECT_EQ(log, (std::vector<std::wstring>{L"r1", L"r2"})) << "clicks arrive on release";
}

TEST_F(KindsTest, MemoryButtonShowsTheLoadFrameAndKeepsItUnderTheMouse) {
  struct Load {
    int load, frame;
  } loads[] = {{0, 1}, {9, 1}, {10, 2}, {42, 5}, {99, 10}, {100, 11}};
  // In the shown pairs, loads 0 to 9 give frame 1, and each further ten percent moves up one frame
  // to 11 at 100.
  for (const Load& l : loads) EXPECT_EQ(CClrMemButton::FrameForLoad(l.load), l.frame) << l.load;

  ASSERT_NO_FATAL_FAILURE(
      Open("<panel id='p' left='10' top='30' width='300' height='60'>"
           "<clrmembutton id='m' left='10' top='10' width='60' height='40'/></panel>"));
  auto* m = Get<CClrMemButton>(L"m");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetTypeName(), L"DirectButton");
  std::vector<COLORREF> colours = Palette(11);
  HBITMAP strip = MakeStrip(colours, 20, 20);
  m->SetIcon(strip);
  int load = 42;
  // The reader captures load by reference, so changing load changes the next read. Resetting the
  // reader to nullptr at 329 restores the real reader, which returns 0..100.
  SetMemoryLoadReader([&load] { return load; });
  // Icon centred: (20 + 20, 40 + 10) to (40 + 20, 40 + 30).
  EXPECT_TRUE(Near(Rendered(50, 60), colours[5])) << "42 % in use";
  load = 100;
  // (40,60) is inside the button (20..80 by 40..80). While hovered the load is not read again, so
  // the 42 % frame stays even though load is now 100.
  Mouse(WM_MOUSEMOVE, 40, 60);
  EXPECT_EQ(m->GetButtonState(), kButtonHover);
  EXPECT_TRUE(Near(Rendered(50, 60), colours[5])) << "not read again under the mouse";
  // Leaving triggers a fresh read, so 100 % shows the last colour, colours[10].
  Mouse(WM_MOUSEMOVE, 350, 250);
  EXPECT_TRUE(Near(Rendered(50, 60), colours[10])) << "full memory shows the last frame";
  load = 13;
  // RefreshMemory reads immediately without any mouse event. 13 % shows colours[2].
  m->RefreshMemory();
  EXPECT_TRUE(Near(Rendered(50, 60), colours[2]));
  SetMemoryLoadReader(nullptr);
  EXPECT_GE(ReadMemoryLoad(), 0);
  EXPECT_LE(ReadMemoryLoad(), 100);
  // The icon is detached before the bitmap is deleted, so the control holds no handle to a deleted
  // object.
  m->SetIcon(nullptr);
  DeleteObject(strip);
}

TEST_F(KindsTest, TabListSelectsTheClickedTabAndShowsItsPage) {
  ASSERT_NO_FATAL_FAILURE(
      Open("<tablist id='tl' left='10' top='30' width='300' height='30'>"
           "<tab id='t1' left='0' top='0' width='90' height='30' title='One'/>"
           "<tab id='t2' left='100' top='0' width='90' height='30' title='Two'/>"
           "<button id='stray' left='200' top='0' width='90' height='30'/>"
           "<tab id='t3' left='200' top='0' width='90' height='30' title='Three'/></tablist>"
           "<static id='page1' left='10' top='80' width='200' height='40' title='First page'/>"
           "<static id='page2' left='10' top='80' width='200' height='40' title='Second page'/>"));
  auto* tl = Get<CTabListCtl>(L"tl");
  ASSERT_NE(tl, nullptr);
  // The stray button is skipped because only tab elements become tabs. Tabs are reached through
  // Tab(i), because FindControl does not search inside the list.
  EXPECT_EQ(tl->TabCount(), 3u) << "only tabs are made";
  EXPECT_EQ(w_.FindControl(L"t1"), nullptr) << "the search does not enter a tab list";
  EXPECT_TRUE(tl->Tab(0)->IsLayered()) << "inherits the tab list's flag";
  // Both pages share one rect. Selecting a tab shows its mapped page and hides the other.
  tl->SetPage(L"t1", w_.FindControl(L"page1"));
  tl->SetPage(L"t2", w_.FindControl(L"page2"));
  tl->SelectTab(L"t1");
  EXPECT_TRUE(w_.FindControl(L"page1")->IsVisible());
  EXPECT_FALSE(w_.FindControl(L"page2")->IsVisible());

  std::vector<std::wstring> log;
  tl->Tab(1)->SetOnClick(Record(&log, L"t2"));
  // (155,45) falls on t2, which covers x 110..200 and y 30..60. Selection happens within the
  // click's messages.
  Click(155, 45);
  EXPECT_EQ(tl->SelectedTab(), L"t2");
  EXPECT_FALSE(tl->Tab(0)->IsSelected());
  EXPECT_EQ(tl->Tab(0)->GetButtonState(), kButtonNormal);
  EXPECT_FALSE(w_.FindControl(L"page1")->IsVisible());
  EXPECT_TRUE(w_.FindControl(L"page2")->IsVisible());
  Mouse(WM_MOUSEMOVE, 350, 250);
  EXPECT_EQ(tl->Tab(1)->GetButtonState(), kButtonDown) << "the selected tab stays down";

  // A press dragged off another tab selects nothing.
  Mouse(WM_MOUSEMOVE, 250, 45);
  Mouse(WM_LBUTTONDOWN, 250, 45);
  Mouse(WM_MOUSEMOVE, 350, 250);
  Mouse(WM_LBUTTONUP, 350, 250);
  EXPECT_EQ(tl->SelectedTab(), L"t2");
  EXPECT_EQ(tl->Tab(2)->GetButtonState(), kButtonNormal);
  uitest::RunPending();
  // Only t2's handler was set, and it fired once, for the completed click.
  EXPECT_EQ(log, std::vector<std::wstring>{L"t2"});
}

TEST_F(KindsTest, AnimatedPictureAdvancesOnTheOwnersTimer) {
  // The GIF is written to a file because the control loads its picture from the path in Global().
  std::wstring file = uitest::BuildPath(L"ui-test-output") + L"\\two_frames.gif";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, kTwoFrameGif, sizeof(kTwoFrameGif), &written, nullptr);
  CloseHandle(h);

  struct Case {
    std::wstring path;
    bool plays;
  } cases[] = {{file, true}, {L"", false}, {file + L".missing", false}};
  for (const Case& c : cases) {
    // The path is set before a fresh window is built for each case.
    Global().animationImagePath = c.path;
    KindsWindow w;
    CXmlHelper xml;
    xml.LoadFromText("<window width='200' height='100' style='2248146944'><panel id='p' left='0' top='0' "
                     "width='200' height='100'><GifAnim id='g' left='20' top='20' width='40' height='40'/>"
                     "</panel></window>");
    ASSERT_TRUE(w.CreateFromElement(nullptr, xml.GetRootElement()));
    auto* g = dynamic_cast<CGifAnim*>(w.FindControl(L"g"));
    ASSERT_NE(g, nullptr);
    CDibSurface first;
    ASSERT_TRUE(w.RenderTo(first));
    EXPECT_EQ(g->HasPicture(), c.plays);
    EXPECT_EQ(g->TimerStarted(), c.plays);
    if (!c.plays) {
      // (40,40) is the centre of the 20..60 control. Alpha 0 there means nothing was painted.
      EXPECT_EQ(uitest::At(first, 40, 40).a, 0) << "nothing drawn";
      continue;
    }
    EXPECT_EQ(g->frameCount, 2);
    EXPECT_EQ(g->delays, (std::vector<int>{10, 10}));
    uitest::Pixel f = uitest::At(first, 40, 40);
    EXPECT_TRUE(Near(f, RGB(255, 0, 0))) << f.r << "," << f.g << "," << f.b << "," << f.a;
    // Sending WM_TIMER with id 101 to the owner window advances the picture one frame. A second
    // tick wraps the two frames back to 0.
    SendMessageW(w.m_hWnd, WM_TIMER, 101, 0);
    CDibSurface second;
    ASSERT_TRUE(w.RenderTo(second));
    EXPECT_TRUE(Near(uitest::At(second, 40, 40), RGB(0, 0, 255)));
    SendMessageW(w.m_hWnd, WM_TIMER, 101, 0);
    EXPECT_EQ(g->currentFrame, 0) << "wraps";
    // The real timer runs too.
    ASSERT_TRUE(RunUntil([&] { return g->currentFrame == 1; }));
  }
  // The path is cleared so later tests do not build an animated picture from it.
  Global().animationImagePath.clear();
}

TEST_F(KindsTest, FrameStripPictureAndOptionLineDraw) {
  ASSERT_NO_FATAL_FAILURE(
      Open("<panel id='p' left='10' top='30' width='300' height='100'>"
           "<goroundstatic id='go' left='10' top='10' width='50' height='50'/></panel>"
           "<optionline id='o' left='10' top='200' width='300' height='20' title='Options' "
           "textcolor='255,255,255' linecolor='0,255,0'/>"));
  // The picture's absolute rect is 20..70 by 40..90. (45,65) is its centre.
  auto* go = Get<CDUIGoRound>(L"go");
  ASSERT_NE(go, nullptr);
  std::vector<COLORREF> colours = Palette(10);
  HBITMAP strip = MakeStrip(colours, 8, 8);
  // The strip has ten 8 x 8 frames. Assigning background directly makes the picture draw from it.
  go->background = strip;
  EXPECT_TRUE(Near(Rendered(45, 65), colours[0]));
  // Advance only arms a step, and the next paint performs it. The render after that stays on the
  // same frame.
  go->Advance();
  EXPECT_TRUE(Near(Rendered(45, 65), colours[1])) << "the next paint steps one frame";
  EXPECT_TRUE(Near(Rendered(45, 65), colours[1]));
  // Stepping from frame 9 of 10 wraps to 0.
  go->frameIndex = 9;
  go->Advance();
  EXPECT_TRUE(Near(Rendered(45, 65), colours[0])) << "ten frames, then round";
  // The strip is detached before DeleteObject.
  go->background = nullptr;
  DeleteObject(strip);

  auto* o = Get<COptionLineCtl>(L"o");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->GetTypeName(), L"DUIOptionLine");
  CDibSurface canvas;
  ASSERT_TRUE(w_.RenderTo(canvas));
  int lineStart = -1;
  // This scans the middle row of the line (y 210) for the first near-green pixel. The scan stops
  // at the first hit or at the control's right edge, x 310.
  for (int x = 10; x < 310 && lineStart < 0; ++x)
    if (Near(uitest::At(canvas, x, 210), RGB(0, 255, 0), 40)) lineStart = x;
  // The rule is expected to start 10 pixels after the caption's measured width, itself measured
  // from the left of 10.
  int textEnd = 10 + o->MeasureText(L"Options", o->font) + 10;
  EXPECT_NEAR(lineStart, textEnd, 2) << "the rule starts after the caption";
  EXPECT_TRUE(Near(uitest::At(canvas, 305, 210), RGB(0, 255, 0), 40)) << "and runs to the right edge";
}

TEST_F(KindsTest, HiddenPanelHidesItsChildrenFromHitTestsAndPainting) {
  ASSERT_NO_FATAL_FAILURE(
      Open("<panel id='p' left='10' top='30' width='300' height='100'>"
           "<button id='b' left='10' top='10' width='96' height='32' image='DLG_BTN_PRIMARY' title='Go'/></panel>"));
  std::vector<std::wstring> log;
  w_.FindControl(L"b")->SetOnClick(Record(&log, L"b"));
  CDibSurface before;
  ASSERT_TRUE(w_.RenderTo(before));
  w_.FindControl(L"p")->SetVisible(false);
  EXPECT_FALSE(w_.FindControl(L"b")->IsVisible()) << "hidden with its panel";
  CDibSurface hidden;
  ASSERT_TRUE(w_.RenderTo(hidden));
  // Shown on its own inside the hidden panel: still neither hit nor painted.
  w_.FindControl(L"b")->SetVisible(true);
  Click(60, 55);
  uitest::RunPending();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(w_.Controls().ControlAt(60, 55), nullptr);
  CDibSurface after;
  ASSERT_TRUE(w_.RenderTo(after));
  // The byte-for-byte match over width * height * 4 bytes shows showing the child alone changed no
  // pixel. The mismatch with before shows hiding did change the picture.
  EXPECT_EQ(memcmp(hidden.bits(), after.bits(), size_t(hidden.width()) * hidden.height() * 4), 0);
  EXPECT_NE(memcmp(hidden.bits(), before.bits(), size_t(hidden.width()) * hidden.height() * 4), 0);
  // Showing the panel shows every child again.
  w_.FindControl(L"p")->SetVisible(true);
  Click(60, 55);
  uitest::RunPending();
  EXPECT_EQ(log, std::vector<std::wstring>{L"b"});
}

TEST_F(KindsTest, TreeSelectsFoldsAndScrollsItsItems) {
  CTransWindow dialog;
  CXmlHelper xml;
  xml.LoadFromText("<window width='300' height='260' style='2248146944' frame='POPLOG' frameCorner='10,10,10,10'>"
                   "<tree id='tr' left='20' top='40' width='200' height='96'/></window>");
  ASSERT_TRUE(dialog.CreateFromElement(nullptr, xml.GetRootElement()));
  auto* tree = dynamic_cast<CTreeCtl*>(dialog.FindControl(L"tr"));
  ASSERT_NE(tree, nullptr);
  // The tree's rect must equal LastTreeRect().
  RECT r = tree->GetRect(), last = LastTreeRect();
  EXPECT_TRUE(EqualRect(&r, &last));
  EXPECT_FALSE(tree->IsLayered());
  CTreeItemCtl* games = tree->AddItem(L"Games");
  CTreeItemCtl* tools = tree->AddItem(L"Tools");
  // Children added under a parent start folded and hidden.
  CTreeItemCtl* editor = tree->AddItem(L"Editor", tools);
  EXPECT_FALSE(editor->IsVisible()) << "folded";
  EXPECT_EQ(tree->ItemAt(60, 40 + 30), tools);

  auto mouse = [&](UINT msg, int x, int y) {
    SendMessageW(dialog.m_hWnd, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y));
  };
  auto click = [&](int x, int y) {
    mouse(WM_MOUSEMOVE, x, y);
    mouse(WM_LBUTTONDOWN, x, y);
    mouse(WM_LBUTTONUP, x, y);
  };
  // Offset 5 into the tree is the first row (Games). Offset 30 is the second row (Tools).
  click(60, 45);
  EXPECT_EQ(tree->selectedItem, games);
  click(60, 70);
  EXPECT_EQ(tree->selectedItem, tools);
  EXPECT_FALSE(games->selected);
  // Selecting an item with children also unfolds it. Its child then takes the third row and is
  // indented by kIndent.
  EXPECT_TRUE(tools->expanded) << "a click unfolds";
  EXPECT_TRUE(editor->IsVisible());
  EXPECT_EQ(tree->ItemAt(60, 40 + 54), editor);
  EXPECT_EQ(editor->GetRect().left, tools->GetRect().left + CTreeCtl::kIndent);
  click(60, 94);
  EXPECT_EQ(tree->selectedItem, editor);
  EXPECT_EQ(tree->hoveredItem, editor);
  mouse(WM_MOUSEMOVE, 280, 250);
  // Moving the pointer out of the tree clears hoveredItem.
  EXPECT_EQ(tree->hoveredItem, nullptr) << "leaving the tree leaves the item";

  // White, opaque, with the selected row marked.
  CDibSurface canvas;
  ASSERT_TRUE(dialog.RenderTo(canvas));
  // (200,130) is below the three rows but inside the tree (40..136). (200,92) lies on the selected
  // Editor row, which darkens the pixel.
  uitest::Pixel blank = uitest::At(canvas, 200, 130), row = uitest::At(canvas, 200, 92);
  EXPECT_EQ(blank.a, 255);
  EXPECT_GT(blank.r + blank.g + blank.b, 750);
  EXPECT_LT(row.r, blank.r) << "selected row";

  // More rows than fit: the wheel scrolls, and hits follow.
  for (int i = 0; i < 6; ++i) tree->AddItem(L"More " + std::to_wstring(i));
  // Nine rows count: Games, Tools, the unfolded Editor and six more.
  EXPECT_EQ(tree->ContentHeight(), 9 * CTreeCtl::kRowHeight);
  POINT p = {60, 60};
  // WM_MOUSEWHEEL carries screen coordinates, so the point is converted first.
  ClientToScreen(dialog.m_hWnd, &p);
  // A negative delta scrolls down. One notch moves one row, so the first visible row becomes
  // Tools.
  SendMessageW(dialog.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(p.x, p.y));
  EXPECT_EQ(tree->scrollY, CTreeCtl::kRowHeight);
  EXPECT_EQ(tree->ItemAt(60, 45), tools);
  // Further notches clamp at content height minus the 96-pixel view.
  for (int i = 0; i < 10; ++i)
    SendMessageW(dialog.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(p.x, p.y));
  EXPECT_EQ(tree->scrollY, 9 * CTreeCtl::kRowHeight - 96) << "stops at the last row";

  // Back to the top; a second click folds the item again.
  for (int i = 0; i < 10; ++i)
    SendMessageW(dialog.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(p.x, p.y));
  EXPECT_EQ(tree->scrollY, 0);
  // A second click on a selected, unfolded item folds it. The rows below then move up, so the
  // third row becomes items.At(2).
  click(60, 70);
  EXPECT_FALSE(tools->expanded);
  EXPECT_FALSE(editor->IsVisible());
  EXPECT_EQ(tree->ItemAt(60, 40 + 54), tree->items.At(2)) << "the next row moved up";
}

}  // namespace
