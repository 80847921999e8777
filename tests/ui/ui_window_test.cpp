// Skinned windows on the test display: layered drawing, appearance, hit
// test and drag, control routing, deferred clicks, modal runs, the utility
// window.
#include <gtest/gtest.h>
#include <windowsx.h>
#include <memory>
#include <string>
#include <vector>
#include "app/global.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/base_element.h"
#include "ui/gdi_resource.h"
#include "ui/control_factory.h"
#include "ui/layout_names.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"
#include "ui/ui_messages.h"
#include "ui/utility_window.h"
#include "ui/xml_helper.h"

// The macro's static initializer registers DrawingEnvironment with gtest before main runs. Drawing
// resources are therefore set up before the first test and shut down after the last.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;
using uitest::UiTest;

// A control that records what the routing hands it; clicks like a button.
class ProbeControl : public CBaseElementCtl {
 public:
  ProbeControl(HWND owner, bool isLayered, bool direct) : CBaseElementCtl(owner, isLayered) {
    // Only probes made from button elements take the DirectButton type name; static probes keep
    // the base class's.
    if (direct) typeName = L"DirectButton";
  }
  void OnLButtonDown(UINT, int, int) override {
    ++downs;
    // The control is armed here, and only an armed control posts a click on button up.
    pressed = true;
  }
  void OnLButtonUp(UINT, int, int) override {
    // inUp is true only while this handler runs, so a click handler can tell whether it was called
    // synchronously from the button up.
    inUp = true;
    ++ups;
    // The click is posted as a deferred message rather than fired here. A release without a press
    // on this control, or after leaving it, gives no click.
    if (pressed) PostClick();
    pressed = false;
    inUp = false;
  }
  void OnMouseMove(UINT msg, int x, int y) override {
    ++moves;
    // The base class still runs, so hover and tooltip handling behave as for a real control.
    CBaseElementCtl::OnMouseMove(msg, x, y);
  }
  void OnMouseLeave() override {
    ++leaves;
    // Leaving disarms the control, so pressing, leaving and releasing elsewhere is not a click.
    pressed = false;
    CBaseElementCtl::OnMouseLeave();
  }
  // Keys are only recorded; the base handler is not called.
  void OnKeyDown(UINT key) override { keys.push_back(key); }
  int downs = 0, ups = 0, moves = 0, leaves = 0;
  bool pressed = false, inUp = false;
  std::vector<UINT> keys;
};

// Buttons and statics of the test layouts become probes.
class ProbeKinds {
 public:
  ProbeKinds() {
    // Each creator receives the owner window and the layered flag and returns a new probe. Layouts
    // loaded while ProbeKinds lives get probes for every button and static.
    SetControlCreator("button", [](HWND o, bool l) { return new ProbeControl(o, l, true); });
    SetControlCreator("static", [](HWND o, bool l) { return new ProbeControl(o, l, false); });
  }
  ~ProbeKinds() {
    // Clearing the creators after each test keeps later layouts from building probes.
    SetControlCreator("button", nullptr);
    SetControlCreator("static", nullptr);
  }
};

class SpyMainWindow : public CTransWindowEx<SpyMainWindow> {
 public:
  LRESULT OnTooltipMessage(UINT m, WPARAM w, LPARAM l, BOOL& h) override {
    // A nonzero wParam means show, and lParam then points to the tooltip text. The entry becomes
    // "show:" plus the text, or "hide".
    tooltips.push_back(w ? std::wstring(L"show:") + reinterpret_cast<const wchar_t*>(l) : std::wstring(L"hide"));
    return CSkinWindowBase::OnTooltipMessage(m, w, l, h);
  }
  LRESULT OnSetCursorMessage(UINT m, WPARAM w, LPARAM l, BOOL& h) override {
    // The cursor is recorded, then the base handler applies it, so tests can check both the
    // request and the window's class cursor.
    cursors.push_back(reinterpret_cast<HCURSOR>(w));
    return CSkinWindowBase::OnSetCursorMessage(m, w, l, h);
  }
  void OnAppeared() override { ++appeared; }
  void OnCloseCleanup() override { ++cleanups; }
  void RenderLayered(int percent) override {
    // Each render's opacity percent is recorded before the frame is drawn.
    renders.push_back(percent);
    CTransWindowEx<SpyMainWindow>::RenderLayered(percent);
  }
  std::vector<int> renders;
  // The cast is valid only for controls built from button or static elements while ProbeKinds is
  // in place.
  ProbeControl* Probe(const wchar_t* id) { return static_cast<ProbeControl*>(FindControl(id)); }
  std::vector<std::wstring> tooltips;
  std::vector<HCURSOR> cursors;
  int appeared = 0, cleanups = 0;
};

class SkinWindowTest : public UiTest {
 protected:
  // This member is built after the base class's message loop and destroyed before it, so the probe
  // creators cover the whole test body.
  ProbeKinds kinds_;
};

RECT WindowRect(HWND hwnd) {
  RECT r = {};
  GetWindowRect(hwnd, &r);
  return r;
}

LRESULT HitTest(HWND hwnd, int dx, int dy) {
  RECT r = WindowRect(hwnd);
  // WM_NCHITTEST takes screen coordinates, so offsets from the window's top-left are added to its
  // screen position.
  return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(r.left + dx, r.top + dy));
}

// ---- appearance and layered drawing --------------------------------------------

TEST_F(SkinWindowTest, MainWindowAppearsAnimatedAsALayeredWindowOfTheLayoutSize) {
  ASSERT_TRUE(CUpdateWindowBase::Is32BitDisplay()) << "the test display runs at 32 bits per pixel";
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
  EXPECT_TRUE(w.IsAnimating());
  // During the animation the title band gives HTNOWHERE, so the window cannot be dragged.
  EXPECT_EQ(HitTest(w.m_hWnd, 300, 100), HTNOWHERE) << "no dragging while it appears";
  RECT first = WindowRect(w.m_hWnd);
  // The first frame is 40 pixels wider than the 652-pixel target.
  EXPECT_EQ(first.right - first.left, 652 + 40) << "the first phase draws on a larger canvas";
  // OnAppeared is called at the end of the animation, so waiting for it also waits for the final
  // size.
  ASSERT_TRUE(RunUntil([&] { return w.appeared > 0; }));
  EXPECT_FALSE(w.IsAnimating());
  EXPECT_EQ(w.appeared, 1);

  RECT r = WindowRect(w.m_hWnd);
  EXPECT_EQ(r.right - r.left, 652);
  EXPECT_EQ(r.bottom - r.top, 412);
  EXPECT_TRUE(EqualRect(&r, &w.targetRect));
  RECT work = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // The tolerance of 1 covers integer halving of odd widths.
  EXPECT_NEAR((r.left + r.right) / 2, (work.left + work.right) / 2, 1) << "centred on the work area";
  EXPECT_TRUE(IsWindowVisible(w.m_hWnd));
  EXPECT_TRUE(GetWindowLongPtrW(w.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
  EXPECT_EQ(w.LastConstantAlpha(), 255);
  // This position holds only once the controls have been laid out at the final 652 width, not the
  // wider first canvas.
  EXPECT_EQ(w.FindControl(L"id_close")->GetRect().left, 606) << "controls laid out at the target size";

  // What the display shows is our frame: its dark purple, not the desktop.
  uitest::RunPending();
  CDibSurface screen;
  ASSERT_TRUE(uitest::CaptureScreen(w.m_hWnd, screen));
  // Column 326 is the horizontal centre of the 652-pixel window.
  uitest::Pixel centre = uitest::At(screen, 326, 150);
  EXPECT_GT(centre.b, centre.g + 20) << "purple: more blue than green";
  EXPECT_GT(centre.r, centre.g) << "purple: more red than green";
}

TEST_F(SkinWindowTest, SmallMainWindowIsShownWithoutAnimation) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  EXPECT_FALSE(w.IsAnimating());
  EXPECT_TRUE(IsWindowVisible(w.m_hWnd));
  // Create returns before the window's work starts; that work waits for the loop.
  EXPECT_EQ(w.appeared, 0) << "its work starts from the loop, after the first frame";
  EXPECT_EQ(SendMessageW(w.m_hWnd, WM_GETICON, ICON_BIG, 0), 0) << "the icons too";
  ASSERT_TRUE(RunUntil([&] { return w.appeared > 0; }));
  EXPECT_EQ(w.appeared, 1) << "the derived window starts its work without the animation too";
  EXPECT_NE(SendMessageW(w.m_hWnd, WM_GETICON, ICON_BIG, 0), 0) << "the program's icon";
  EXPECT_NE(SendMessageW(w.m_hWnd, WM_GETICON, ICON_SMALL, 0), 0);
  EXPECT_TRUE(GetWindowLongPtrW(w.m_hWnd, GWL_STYLE) & WS_SYSMENU) << "the taskbar's window menu stays";
  RECT r = WindowRect(w.m_hWnd);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  EXPECT_TRUE(GetWindowLongPtrW(w.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYERED);
}

TEST_F(SkinWindowTest, MinimiseAndRestoreKeepTheLayout) {
  CXmlHelper xml;
  xml.LoadFromText(
      "<window width='300' height='200' style='2248146944'>"
      "<button id='right' left='46' top='6' width='40' height='40' xAlignment='right'/>"
      "<button id='scaled' left='0' top='60' width='150' height='20' xStretch='scale'/>"
      "<button id='filled' left='0' top='90' width='280' height='20' xStretch='fill'/></window>");
  SpyMainWindow w;
  ASSERT_TRUE(w.CreateFromElement(nullptr, xml.GetRootElement()));
  ShowWindow(w.m_hWnd, SW_SHOW);
  ShowWindow(w.m_hWnd, SW_MINIMIZE);
  uitest::RunPending();
  ShowWindow(w.m_hWnd, SW_RESTORE);
  uitest::RunPending();
  // xAlignment='right' measures 'left' from the right edge: 300-46 gives 254. The restore must lay
  // out again at the full 300 width.
  EXPECT_EQ(w.FindControl(L"right")->GetRect().left, 254);
  RECT scaled = w.FindControl(L"scaled")->GetRect(), filled = w.FindControl(L"filled")->GetRect();
  // Both stretched controls are back at the layout's own widths, which holds only at the original
  // window width.
  EXPECT_EQ(scaled.right - scaled.left, 150);
  EXPECT_EQ(filled.right - filled.left, 280);
}

TEST_F(SkinWindowTest, RedrawOpacityIsClampedToFull) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  struct Case {
    LPARAM percent;
    int alpha;
  } cases[] = {{100, 255}, {150, 255}, {-1, 255}, {50, 127}, {0, 0}, {35, 89}, {99, 252}};
  for (const Case& c : cases) {
    SendMessageW(w.m_hWnd, UIM_REDRAW, 0, c.percent);
    EXPECT_EQ(w.LastConstantAlpha(), c.alpha) << c.percent;
  }
  // Controls ask through the same message.
  MSG pending;
  // Earlier redraw requests are drained so that the peek below can find only the request
  // Invalidate posts.
  while (PeekMessageW(&pending, w.m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_REMOVE)) {
  }
  w.FindControl(L"id_action")->Invalidate(true);
  ASSERT_TRUE(PeekMessageW(&pending, w.m_hWnd, UIM_REDRAW, UIM_REDRAW, PM_REMOVE));
  // A control's Invalidate(true) asks for full opacity, 100.
  EXPECT_EQ(pending.lParam, 100);
}

// A run of queued redraw requests draws the window once (a progress bar and
// its text change together many times a second); a request of another
// opacity is never swallowed.
TEST_F(SkinWindowTest, QueuedRedrawsOfOneOpacityRenderOnce) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  ASSERT_TRUE(RunUntil([&] { return w.appeared > 0; }));
  // Frames left over from showing the window are rendered before the count starts.
  uitest::RunPending();
  w.renders.clear();
  // The queue gets five requests for 100, then 50, 100, 100. Each run of equal opacity draws once,
  // which gives the renders 100, 50, 100.
  for (int i = 0; i < 5; i++) w.FindControl(L"id_action")->Invalidate(true);
  PostMessageW(w.m_hWnd, UIM_REDRAW, 0, 50);
  PostMessageW(w.m_hWnd, UIM_REDRAW, 0, 100);
  PostMessageW(w.m_hWnd, UIM_REDRAW, 0, 100);
  uitest::RunPending();
  EXPECT_EQ(w.renders, (std::vector<int>{100, 50, 100}));
  // The last frame, at 100, leaves the alpha at 255.
  EXPECT_EQ(w.LastConstantAlpha(), 255);
}

TEST_F(SkinWindowTest, RenderedWindowHasFrameCornersClearAndBodyOpaque) {
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(nullptr, L"TESTDIALOG"));
  CDibSurface canvas;
  ASSERT_TRUE(dialog.RenderTo(canvas));
  EXPECT_EQ(canvas.width(), 300);
  EXPECT_EQ(canvas.height(), 200);
  EXPECT_EQ(uitest::At(canvas, 0, 0).a, 0) << "rounded corner";
  EXPECT_EQ(uitest::At(canvas, 299, 199).a, 0);
  EXPECT_EQ(uitest::At(canvas, 150, 20).a, 255) << "title band";
  // The bordered panel paints its colour 22,17,66 over the frame.
  uitest::Pixel body = uitest::At(canvas, 150, 120);
  EXPECT_NEAR(body.r, 22, 2);
  EXPECT_NEAR(body.g, 17, 2);
  EXPECT_NEAR(body.b, 66, 2);
  // 254 is accepted to allow for rounding when the panel is blended over the frame.
  EXPECT_GE(body.a, 254);
  // The caption text ("Dialog caption") is drawn in white in the band.
  int white = 0;
  // The count covers the title band area to the left of the close button, so the close button's
  // pixels are not counted.
  for (int y = 9; y < 41; ++y)
    for (int x = 18; x < 200; ++x) white += uitest::At(canvas, x, y).r > 200;
  EXPECT_GT(white, 20);
}

// ---- hit test and drag ----------------------------------------------------------

TEST_F(SkinWindowTest, TitleBandDragsExceptOverControls) {
  CTransWindow dialog;  // 300 x 200, title band 41, close button at 254..294 x 6..46
  ASSERT_TRUE(dialog.Create(nullptr, L"TESTDIALOG"));
  SpyMainWindow main;  // 200 x 100, title band 30, close at 170..194 x 4..28
  ASSERT_NE(main.Create(nullptr, L"TESTMAIN"), nullptr);
  struct Case {
    const char* what;
    HWND hwnd;
    int dx, dy;
    LRESULT want;
  } cases[] = {
      {"dialog: first 4 pixels are not a drag", dialog.m_hWnd, 100, 4, HTCLIENT},
      {"dialog: band starts at 5", dialog.m_hWnd, 100, 5, HTCAPTION},
      {"dialog: band ends at the title height", dialog.m_hWnd, 100, 41, HTCAPTION},
      {"dialog: below the band", dialog.m_hWnd, 100, 42, HTCLIENT},
      {"dialog: a control in the band takes clicks", dialog.m_hWnd, 270, 20, HTCLIENT},
      {"dialog: corner of the frame", dialog.m_hWnd, 0, 0, HTCLIENT},
      {"main: band starts 1 pixel down", main.m_hWnd, 100, 1, HTCAPTION},
      {"main: top row", main.m_hWnd, 100, 0, HTCLIENT},
      {"main: band ends at the title height", main.m_hWnd, 100, 30, HTCAPTION},
      {"main: below the band", main.m_hWnd, 100, 31, HTCLIENT},
      {"main: close button in the band", main.m_hWnd, 180, 10, HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(HitTest(c.hwnd, c.dx, c.dy), c.want) << c.what;

  main.shaking = true;
  // Row 10 lies in the main window's band and would give HTCAPTION if the window were not shaking.
  EXPECT_EQ(HitTest(main.m_hWnd, 100, 10), HTNOWHERE) << "no dragging while shaking";
  main.shaking = false;

  // Resizable windows answer the sizing borders: 4 pixels wide for the
  // dialog, the exact edge for the main window.
  dialog.resizable = true;
  main.resizable = true;
  struct Border {
    HWND hwnd;
    int dx, dy;
    LRESULT want;
  } borders[] = {
      {dialog.m_hWnd, 0, 100, HTLEFT},        {dialog.m_hWnd, 3, 100, HTLEFT},
      {dialog.m_hWnd, 4, 100, HTCLIENT},      {dialog.m_hWnd, 299, 100, HTRIGHT},
      {dialog.m_hWnd, 150, 199, HTBOTTOM},    {dialog.m_hWnd, 1, 198, HTBOTTOMLEFT},
      {dialog.m_hWnd, 298, 198, HTBOTTOMRIGHT}, {dialog.m_hWnd, 150, 2, HTTOP},
      {dialog.m_hWnd, 1, 1, HTTOPLEFT},       {main.m_hWnd, 0, 60, HTLEFT},
      {main.m_hWnd, 1, 60, HTCLIENT},         {main.m_hWnd, 199, 60, HTRIGHT},
      {main.m_hWnd, 100, 99, HTBOTTOM},
  };
  for (const Border& b : borders) EXPECT_EQ(HitTest(b.hwnd, b.dx, b.dy), b.want) << b.dx << "," << b.dy;
}

TEST_F(SkinWindowTest, DraggingTheTitleBandMovesTheWindow) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  // The window is brought to the foreground first so that the real input below goes to it.
  SetForegroundWindow(w.m_hWnd);
  uitest::RunPending();
  RECT before = WindowRect(w.m_hWnd);
  int x = before.left + 100, y = before.top + 15;
  uitest::MouseMoveTo(x, y);
  // The window handles the pointer's arrival in the band before the button is pressed.
  uitest::RunPending();
  uitest::MouseDown();
  // Six steps of (10, 5) add up to the 60 by 30 move checked below.
  for (int step = 1; step <= 6; ++step) uitest::MouseMoveTo(x + step * 10, y + step * 5);
  uitest::MouseUp();
  // The window moves as the drag is processed, so the test waits until it has moved, or 5 seconds
  // pass.
  ASSERT_TRUE(RunUntil([&] { return WindowRect(w.m_hWnd).left != before.left; }, 5000));
  RECT after = WindowRect(w.m_hWnd);
  EXPECT_EQ(after.left - before.left, 60);
  EXPECT_EQ(after.top - before.top, 30);
  EXPECT_EQ(after.right - after.left, 200) << "moved, not resized";
}

// ---- clicks and routing ---------------------------------------------------------

TEST_F(SkinWindowTest, ClickReachesItsHandlerAfterTheMouseEventThroughTheDeferredMessage) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  SetForegroundWindow(w.m_hWnd);
  ProbeControl* action = w.Probe(L"id_action");
  ASSERT_NE(action, nullptr);
  int clicks = 0;
  bool ranInsideMouseUp = false;
  // The handler notes whether it ran while the probe's OnLButtonUp was still on the stack.
  action->SetOnClick(HandlerRecord(std::function<int()>([&] {
    ++clicks;
    ranInsideMouseUp = ranInsideMouseUp || action->inUp;
    return 7;
  })));
  RECT r = WindowRect(w.m_hWnd);
  RECT c = action->GetRect();
  // The control's rect is taken as an offset from the window's top-left, and its centre is turned
  // into a screen point.
  uitest::MouseMoveTo(r.left + (c.left + c.right) / 2, r.top + (c.top + c.bottom) / 2);
  uitest::RunPending();
  uitest::MouseDown();
  uitest::MouseUp();
  ASSERT_TRUE(RunUntil([&] { return clicks > 0; }, 5000));
  // Running pending messages once more would reveal a second click.
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(action->downs, 1);
  EXPECT_EQ(action->ups, 1);
  EXPECT_FALSE(ranInsideMouseUp) << "the handler runs from the posted message";

  // A click posted for a control that is gone meanwhile is dropped.
  PostMessageW(w.m_hWnd, UIM_CLICK, reinterpret_cast<WPARAM>(action), 0);
  w.Controls().Clear();
  uitest::RunPending();
  EXPECT_EQ(clicks, 1);
}

TEST_F(SkinWindowTest, RoutingFollowsListOrderHoverAndEnabledRules) {
  CXmlHelper xml;
  xml.LoadFromText(
      "<window width='300' height='200' style='2248146944' titleHeight='20'>"
      "<button id='a' left='10' top='40' width='100' height='50' tip='first'/>"
      "<button id='b' left='50' top='40' width='100' height='50' tip='second'/>"
      "<button id='off' left='200' top='40' width='50' height='50' tip='disabled'/>"
      "<panel id='p' left='10' top='120' width='200' height='60'>"
      "<static id='inner' left='10' top='10' width='50' height='30' tip='inside'/></panel>"
      "</window>");
  SpyMainWindow w;
  ASSERT_TRUE(w.CreateFromElement(nullptr, xml.GetRootElement()));
  ProbeControl* a = w.Probe(L"a");
  ProbeControl* b = w.Probe(L"b");
  ProbeControl* off = w.Probe(L"off");
  ProbeControl* inner = w.Probe(L"inner");
  off->SetEnabled(false);
  HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  b->SetCursor(hand);

  // Overlap at x 60..110: button down reaches both, button up only the first
  // button, the hovered one is the last.
  SendMessageW(w.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(80, 60));
  EXPECT_EQ(w.Controls().Hovered(), b);
  ASSERT_FALSE(w.tooltips.empty());
  EXPECT_EQ(w.tooltips.back(), L"show:second");
  EXPECT_EQ(w.cursors.back(), hand);
  // The requested cursor also becomes the window's class cursor.
  EXPECT_EQ(GetClassLongPtrW(w.m_hWnd, GCLP_HCURSOR), reinterpret_cast<LONG_PTR>(hand));
  SendMessageW(w.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(80, 60));
  SendMessageW(w.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(80, 60));
  EXPECT_EQ(a->downs, 1);
  EXPECT_EQ(b->downs, 1);
  EXPECT_EQ(a->ups, 1);
  EXPECT_EQ(b->ups, 0);

  // Moving onto the first only: the second leaves, tooltip hidden then shown.
  size_t tips = w.tooltips.size();
  SendMessageW(w.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(20, 60));
  EXPECT_EQ(b->leaves, 1);
  EXPECT_EQ(w.Controls().Hovered(), a);
  ASSERT_EQ(w.tooltips.size(), tips + 2);
  EXPECT_EQ(w.tooltips[tips], L"hide");
  EXPECT_EQ(w.tooltips[tips + 1], L"show:first");
  // Moving within the same control repeats no tooltip.
  SendMessageW(w.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(22, 62));
  EXPECT_EQ(w.tooltips.size(), tips + 2);

  // A disabled control is painted but neither hovered, clicked nor tipped.
  SendMessageW(w.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(220, 60));
  SendMessageW(w.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(220, 60));
  EXPECT_EQ(off->moves, 0);
  EXPECT_EQ(off->downs, 0);
  EXPECT_EQ(w.Controls().Hovered(), nullptr);
  EXPECT_EQ(a->leaves, 1);
  EXPECT_EQ(w.tooltips.back(), L"hide");

  // Inside a panel the innermost control gives the tooltip.
  SendMessageW(w.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(30, 140));
  EXPECT_EQ(inner->moves, 1);
  EXPECT_EQ(w.tooltips.back(), L"show:inside");
  // The window's mouse-leave notice reaches the hovered control's leave.
  SendMessageW(w.m_hWnd, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(inner->leaves, 1);
  EXPECT_EQ(w.tooltips.back(), L"hide");

  // Keys go to every control, hidden ones included.
  b->visible = false;
  // Button b is now hidden, yet it still gets the key, like every other control.
  SendMessageW(w.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(a->keys, std::vector<UINT>{VK_RETURN});
  EXPECT_EQ(b->keys, std::vector<UINT>{VK_RETURN});
  EXPECT_EQ(inner->keys, std::vector<UINT>{VK_RETURN}) << "through the panel";
}

TEST_F(SkinWindowTest, HandlersFireByTheirSlotRules) {
  CBaseElementCtl c(nullptr, true);
  c.SetId(L"id_x");
  // Firing a slot with no handler returns -1.
  EXPECT_EQ(c.FireClick(), -1) << "empty slot";
  std::wstring seen;
  c.SetOnClick(HandlerRecord(std::function<int(const std::wstring&)>([&](const std::wstring& id) {
    seen = id;
    return 3;
  })));
  // A handler of the id form in the click slot does not fire, so the result is again -1.
  EXPECT_EQ(c.FireClick(), -1) << "the base click fires only the plain form";
  c.SetOnIdClick(HandlerRecord(std::function<int(const std::wstring&)>([&](const std::wstring& id) {
    seen = id;
    return 4;
  })));
  EXPECT_EQ(c.FireIdClick(), 4);
  EXPECT_EQ(seen, L"id_x");
  c.SetOnPress(HandlerRecord(std::function<int()>([] { return 5; })));
  EXPECT_EQ(c.FirePress(), 5);
  EXPECT_EQ(c.FireNotify(), -1);
}

TEST_F(SkinWindowTest, PressAndNotifyMessagesReachTheMainWindowsControls) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  CBaseElementCtl* action = w.FindControl(L"id_action");
  int presses = 0, notifies = 0;
  action->SetOnPress(HandlerRecord(std::function<int()>([&] { return ++presses; })));
  action->SetOnNotify(HandlerRecord(std::function<int()>([&] { return ++notifies; })));
  // Both requests are posted, so the handlers run only once the loop handles the messages.
  action->PostPress();
  action->PostNotify();
  uitest::RunPending();
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(notifies, 1);

  // The dialog ignores them.
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(nullptr, L"TESTDIALOG"));
  CBaseElementCtl* ok = dialog.FindControl(L"id_btn_ok");
  int dialogPresses = 0;
  ok->SetOnPress(HandlerRecord(std::function<int()>([&] { return ++dialogPresses; })));
  ok->PostPress();
  uitest::RunPending();
  // The dialog's loop handles the posted press without calling the control's handler.
  EXPECT_EQ(dialogPresses, 0);
}

TEST_F(SkinWindowTest, CursorMessageSetsHandIBeamOrArrow) {
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(nullptr, L"TESTDIALOG"));
  SpyMainWindow main;
  ASSERT_NE(main.Create(nullptr, L"TESTMAIN"), nullptr);
  HCURSOR hand = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  HCURSOR ibeam = LoadCursorW(nullptr, MAKEINTRESOURCEW(32513));
  HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  HCURSOR wait = LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));
  auto classCursor = [](HWND h) { return reinterpret_cast<HCURSOR>(GetClassLongPtrW(h, GCLP_HCURSOR)); };
  struct Case {
    HWND hwnd;
    HCURSOR given, want;
  } cases[] = {{dialog.m_hWnd, hand, hand},  {dialog.m_hWnd, ibeam, ibeam}, {dialog.m_hWnd, wait, arrow},
               {main.m_hWnd, hand, hand},    {main.m_hWnd, ibeam, arrow},   {main.m_hWnd, arrow, arrow}};
  for (const Case& c : cases) {
    SendMessageW(c.hwnd, UIM_SETCURSOR, reinterpret_cast<WPARAM>(c.given), 0);
    EXPECT_EQ(classCursor(c.hwnd), c.want);
  }
}

// ---- closing and modal runs -----------------------------------------------------

TEST_F(SkinWindowTest, ClosingTheMainWindowDestroysItAndEndsTheLoop) {
  SpyMainWindow w;
  ASSERT_NE(w.Create(nullptr, L"TESTMAIN"), nullptr);
  HWND hwnd = w.m_hWnd;
  bool safetyQuit = false;
  // The close is posted before the loop runs, so it is handled inside Run below.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  // The loop must end through the window's own quit, long before this one.
  loop_.PostDelayedTask(base::MakeLambdaClosure([&] {
                          safetyQuit = true;
                          loop_.PostQuit();
                        }),
                        10 * 1000 * 1000);
  // Run returns only when a quit is posted. The window's close must post one before the long
  // safety task fires.
  loop_.Run();
  EXPECT_FALSE(safetyQuit) << "the window's close did not end the loop";
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(w.m_hWnd, nullptr);
  // The cleanup hook runs exactly once, and the control list is emptied along with the window.
  EXPECT_EQ(w.cleanups, 1);
  EXPECT_EQ(w.Controls().Count(), 0u);
}

TEST_F(SkinWindowTest, ModalRunReturnsItsResultWhileTheUiThreadKeepsWorking) {
  SpyMainWindow owner;
  ASSERT_NE(owner.Create(nullptr, L"TESTMAIN"), nullptr);
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(owner.m_hWnd, L"TESTDIALOG"));
  HWND dialogWindow = dialog.m_hWnd;
  int ticks = 0;
  bool ownerDisabledMeanwhile = false, dialogShown = false;
  int depthMeanwhile = 0;
  // Delayed tasks of the UI loop keep running behind the dialog.
  std::function<void()> tick = [&] {
    // The tick posts itself again until there have been five, showing that delayed tasks keep
    // running while DoModal is active.
    if (++ticks < 5) loop_.PostDelayedTask(base::MakeLambdaClosure(tick), 20000);
  };
  loop_.PostDelayedTask(base::MakeLambdaClosure(tick), 20000);
  // The finish task re-posts itself until the five ticks are done. It then records the state
  // during the modal run and closes the dialog.
  std::function<void()> finish = [&] {
    if (ticks < 5) {
      loop_.PostDelayedTask(base::MakeLambdaClosure(finish), 20000);
      return;
    }
    ownerDisabledMeanwhile = !IsWindowEnabled(owner.m_hWnd);
    dialogShown = IsWindowVisible(dialogWindow) != FALSE;
    // Reading the depth inside the modal run gives 1: one nested loop layer on top of the test's
    // Run.
    depthMeanwhile = base::MessageLoop::LayerLoopDepth();
    // The result is set before the close, so DoModal returns 1.
    dialog.result = 1;  // as the dialog's OK button does
    PostMessageW(dialogWindow, WM_CLOSE, 0, 0);
  };
  loop_.PostTask(base::MakeLambdaClosure(finish));

  int result = -1;
  // DoModal runs inside a task, so its nested loop is the one that handles the ticks, the finish
  // and the close.
  loop_.PostTask(base::MakeLambdaClosure([&] {
    result = dialog.DoModal();
    loop_.PostQuit();
  }));
  loop_.Run();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(ticks, 5);
  EXPECT_TRUE(ownerDisabledMeanwhile);
  EXPECT_TRUE(dialogShown);
  EXPECT_EQ(depthMeanwhile, 1);
  // Once DoModal has returned, the nested layer is gone and the owner is enabled again.
  EXPECT_EQ(base::MessageLoop::LayerLoopDepth(), 0);
  EXPECT_TRUE(IsWindowEnabled(owner.m_hWnd));
  EXPECT_FALSE(IsWindow(dialogWindow)) << "DoModal returns after the dialog is gone";
}

TEST_F(SkinWindowTest, ModalRunClosedWithoutAnswerReturnsZero) {
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(nullptr, L"TESTDIALOG"));
  HWND hwnd = dialog.m_hWnd;
  // The dialog's close button: clicked through its deferred message.
  CBaseElementCtl* close = dialog.FindControl(L"id_btn_close");
  close->SetOnClick(HandlerRecord(std::function<int()>([hwnd] {
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return 0;
  })));
  // The click is posted before DoModal starts. Its deferred message is handled inside the modal
  // run, and the handler then posts the close.
  loop_.PostTask(base::MakeLambdaClosure([close] { close->PostClick(); }));
  int result = -1;
  loop_.PostTask(base::MakeLambdaClosure([&] {
    result = dialog.DoModal();
    loop_.PostQuit();
  }));
  loop_.Run();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(IsWindow(hwnd));

  CTransWindow never;
  EXPECT_FALSE(never.Create(nullptr, L"NO_SUCH_LAYOUT"));
  // When Create fails there is no window, and DoModal returns 0 without running a loop.
  EXPECT_EQ(never.DoModal(), 0) << "no window: returns at once";
}

TEST_F(SkinWindowTest, RoundCornerClipsOnlyTheTopCorners) {
  CXmlHelper xml;
  xml.LoadFromText("<window width='200' height='100' style='2248146944' roundcorner='1'/>");
  CTransWindow dialog;
  ASSERT_TRUE(dialog.CreateFromElement(nullptr, xml.GetRootElement()));
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  ASSERT_NE(GetWindowRgn(dialog.m_hWnd, region), ERROR);
  // Both top corner pixels lie outside the region, while the middle of the top edge and a point 5
  // rows down stay inside.
  EXPECT_FALSE(PtInRegion(region, 0, 0));
  EXPECT_FALSE(PtInRegion(region, 199, 0));
  EXPECT_TRUE(PtInRegion(region, 100, 0));
  EXPECT_TRUE(PtInRegion(region, 0, 5));
  EXPECT_TRUE(PtInRegion(region, 0, 99)) << "bottom corners stay square";
  EXPECT_TRUE(PtInRegion(region, 199, 99));
  DeleteObject(region);
  // Turning the round corner off removes the window region, so GetWindowRgn reports ERROR.
  dialog.ApplyRoundCorner(false);
  HRGN none = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(dialog.m_hWnd, none), ERROR) << "region removed";
  DeleteObject(none);
}

// ---- utility window -------------------------------------------------------------

class RecordingMain : public IMainWindowHost {
 public:
  explicit RecordingMain(bool succeed, std::vector<std::wstring>* log) : succeed_(succeed), log_(log) {}
  // Logging in the destructor lets tests see when the utility window releases its host.
  ~RecordingMain() override { log_->push_back(L"released"); }
  bool CreateMainWindow(const std::wstring& layoutName) override {
    log_->push_back(L"create " + layoutName);
    return succeed_;
  }
  void OnEditPopupClosed(HWND popup) override {
    // The log records whether the popup still exists when the host is notified.
    log_->push_back(std::wstring(L"popup closed ") + (IsWindow(popup) ? L"alive" : L"gone"));
  }
  void OnAnotherInstance() override { log_->push_back(L"another instance"); }

 private:
  bool succeed_;
  std::vector<std::wstring>* log_;
};

class UtilityWindowTest : public UiTest {
 protected:
  void SetUp() override {
    Global().windowClassName = L"PlovexDownloaderWindow";
    // Language 3 makes the utility window ask for the JPUIMainWindow layout, as the test below
    // checks.
    Global().languageCode = 3;
  }
  void TearDown() override {
    // The utility window is a singleton that outlives each test. It is destroyed here and its
    // factory cleared so the next test starts from scratch.
    CUtilityWindow::Get().Destroy();
    CUtilityWindow::Get().SetMainWindowFactory(nullptr);
    Global().languageCode = 0;
  }
  std::vector<std::wstring> log_;
};

TEST_F(UtilityWindowTest, CarriesTheSingleInstanceIdentityAndCreatesTheMainWindow) {
  // Get returns the same object every time.
  EXPECT_EQ(&CUtilityWindow::Get(), &CUtilityWindow::Get());
  CUtilityWindow& u = CUtilityWindow::Get();
  u.SetMainWindowFactory([this] { return new RecordingMain(true, &log_); });
  ASSERT_TRUE(u.Create());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], L"create JPUIMainWindow");
  EXPECT_EQ(Global().utilityWindow, u.m_hWnd);
  EXPECT_FALSE(IsWindowVisible(u.m_hWnd));

  // A second instance finds it by class and title and checks the mark.
  HWND found = FindWindowExW(nullptr, nullptr, L"PlovexDownloaderWindow", L"2907A16F9AC14024BC6D4DDA369011CD");
  EXPECT_EQ(found, u.m_hWnd);
  EXPECT_EQ(GetWindowLongPtrW(found, GWLP_USERDATA), LONG_PTR(0x6F9E139A));

  // Its messages (above the 16-bit range) reach the main window.
  PostMessageW(u.m_hWnd, UIM_ACTIVATEINSTANCE, 0, 0);
  HWND popup = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  PostMessageW(u.m_hWnd, UIM_CLOSEWINDOW, 0, reinterpret_cast<LPARAM>(popup));
  // Both posted messages have been handled once the log holds three entries.
  ASSERT_TRUE(RunUntil([&] { return log_.size() >= 3; }));
  EXPECT_EQ(log_[1], L"another instance");
  // The popup is destroyed before the host is told, so the host sees it as gone.
  EXPECT_EQ(log_[2], L"popup closed gone");
  EXPECT_FALSE(IsWindow(popup));

  HWND hwnd = u.m_hWnd;
  // Destroy releases the host, which logs "released", and clears the global handle.
  u.Destroy();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(log_.back(), L"released");
  EXPECT_EQ(Global().utilityWindow, nullptr);
}

TEST_F(UtilityWindowTest, FailsWhenTheMainWindowCannotBeCreated) {
  CUtilityWindow& u = CUtilityWindow::Get();
  u.SetMainWindowFactory([this] { return new RecordingMain(false, &log_); });
  EXPECT_FALSE(u.Create());
  EXPECT_EQ(u.m_hWnd, nullptr);
  // A host that fails is still released. No window of the class remains afterwards.
  EXPECT_EQ(log_, (std::vector<std::wstring>{L"create JPUIMainWindow", L"released"}));
  EXPECT_EQ(FindWindowExW(nullptr, nullptr, L"PlovexDownloaderWindow", nullptr), nullptr);
}

TEST_F(UtilityWindowTest, WithoutAnInstallFlowItShowsThePlainMainWindow) {
  // No factory is set here, because the fixture's TearDown cleared it, so the utility window
  // builds its own main window for language 1.
  Global().languageCode = 1;
  CUtilityWindow& u = CUtilityWindow::Get();
  ASSERT_TRUE(u.Create());
  ASSERT_NE(u.MainWindow(), nullptr);
  HWND main = FindWindowExW(nullptr, nullptr, L"PlovexSkinMainWindow", nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(IsWindowVisible(main));
  RECT r = WindowRect(main);
  // The first frame is 40 pixels wider, and the test waits for the final 652 width before
  // clicking.
  EXPECT_EQ(r.right - r.left, 652 + 40) << "appearing";
  ASSERT_TRUE(RunUntil([&] { return WindowRect(main).right - WindowRect(main).left == 652; }));
  // Its close button closes it (real input on the skin's close button).
  r = WindowRect(main);
  uitest::MouseMoveTo(r.right - 26, r.top + 26);
  // The window handles the pointer's arrival before the press, so the close button is hovered when
  // it is pressed.
  uitest::RunPending();
  uitest::MouseDown();
  uitest::MouseUp();
  EXPECT_TRUE(RunUntil([&] { return !IsWindow(main); }, 5000));
  // Destroying the utility window afterwards must leave the main window gone as well.
  u.Destroy();
  EXPECT_FALSE(IsWindow(main));
}

}  // namespace
