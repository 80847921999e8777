// Button, check box, link, static and progress controls in a real window:
// the state machine, clicks only on release inside, deferred press and
// click, link addresses, the progress bar's length.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/button_ctl.h"
#include "ui/ui_messages.h"
#include "ui/static_ctl.h"
#include "ui/trans_window_ex.h"
#include "ui/xml_helper.h"

UI_TEST_ENVIRONMENT();

namespace {

class ControlsWindow : public CTransWindowEx<ControlsWindow> {};

class ControlsTest : public uitest::UiTest {
 protected:
  void SetUp() override {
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
    SetLinkOpener([this](const std::wstring& url) { opened_.push_back(url); });
  }
  void TearDown() override { SetLinkOpener(nullptr); }

  void Mouse(UINT msg, int x, int y) { SendMessageW(w_.m_hWnd, msg, msg == WM_LBUTTONDOWN ? MK_LBUTTON : 0, MAKELPARAM(x, y)); }
  void Click(int x, int y) {
    Mouse(WM_MOUSEMOVE, x, y);
    Mouse(WM_LBUTTONDOWN, x, y);
    Mouse(WM_LBUTTONUP, x, y);
  }
  template <class T>
  T* Get(const wchar_t* id) {
    return static_cast<T*>(w_.FindControl(id));
  }
  HandlerRecord Count(int* n) {
    return HandlerRecord(std::function<int()>([n] { return ++*n; }));
  }

  CXmlHelper xml_;
  ControlsWindow w_;
  std::vector<std::wstring> opened_;
};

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
    clicks = presses = 0;
    for (const auto& step : c.input) Mouse(step.first, step.second.x, step.second.y);
    EXPECT_EQ(presses, 1) << c.what << ": the press fires at once";
    EXPECT_EQ(clicks, 0) << c.what << ": the click waits for its posted message";
    uitest::RunPending();
    EXPECT_EQ(clicks, c.clicks) << c.what;
    Mouse(WM_MOUSEMOVE, 200, 200);
  }
}

TEST_F(ControlsTest, DisabledButtonIgnoresInputAndKeepsItsDisabledFrame) {
  CButtonCtl* b = Get<CButtonCtl>(L"b");
  int clicks = 0, presses = 0;
  b->SetOnClick(Count(&clicks));
  b->SetOnPress(Count(&presses));
  b->SetButtonEnabled(false);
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
  uitest::Pixel d = uitest::At(disabled, 12, 60), n = uitest::At(normal, 12, 60);
  EXPECT_NE(d.r + d.g + d.b, n.r + n.g + n.b);
  Click(50, 50);
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlsTest, CheckBoxTogglesOnPressAndReportsThroughPressThenClick) {
  CCheckBoxCtl* c = Get<CCheckBoxCtl>(L"c");
  std::vector<std::string> events;
  c->SetOnPress(HandlerRecord(std::function<int()>([&] {
    events.push_back(c->IsChecked() ? "press:checked" : "press:clear");
    return 0;
  })));
  c->SetOnClick(HandlerRecord(std::function<int()>([&] {
    events.push_back("click");
    return 0;
  })));
  Click(15, 110);
  uitest::RunPending();
  EXPECT_EQ(events, (std::vector<std::string>{"press:checked", "click"}));
  EXPECT_TRUE(c->IsChecked());
  Mouse(WM_MOUSEMOVE, 250, 200);
  EXPECT_EQ(c->GetButtonState(), kButtonDown) << "a checked box stays down after the leave";
  Click(15, 110);
  uitest::RunPending();
  EXPECT_FALSE(c->IsChecked());
  events.clear();
  c->SetChecked(true);  // from code: nothing is posted
  uitest::RunPending();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(c->IsChecked());
}

TEST_F(ControlsTest, LinksOpenOnlyWebAddressesAndShowTheHand) {
  int clicks = 0;
  Get<CHyperLinkCtl>(L"l")->SetOnClick(Count(&clicks));
  Click(150, 110);
  EXPECT_EQ(Get<CHyperLinkCtl>(L"l")->GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));
  Click(150, 150);
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(opened_, std::vector<std::wstring>{L"https://www.plovex.example.com/license"});
  Mouse(WM_MOUSEMOVE, 250, 200);
  EXPECT_EQ(Get<CHyperLinkCtl>(L"bad")->GetCursor(), LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)));
  EXPECT_FALSE(OpenLinkAddress(L"C:\\Windows\\notepad.exe"));
  EXPECT_FALSE(OpenLinkAddress(L"javascript:alert(1)"));
}

TEST_F(ControlsTest, ProgressBarLengthFollowsTheFraction) {
  CProgressCtl* pr = Get<CProgressCtl>(L"pr");
  EXPECT_FALSE(pr->IsEnabled()) << "never takes mouse input";
  EXPECT_EQ(pr->GetRect().left, 16) << "moved by its panel";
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
