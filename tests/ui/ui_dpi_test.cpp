// The skinned windows at display scales above 100 %: the window and its
// drawing grow by the scale while layouts, controls and hit tests keep the
// design's pixels; a move to a display of another scale re-lays the window.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "app/global.h"
#include "tests/ui/choosing_window.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/display_dpi.h"
#include "ui/gdi_resource.h"
#include "ui/prompt_dialog.h"
#include "ui/trans_window_ex.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

using ScaledWindow = uitest::ChoosingWindow;

SIZE ClientSize(HWND hwnd) {
  RECT r = {};
  GetClientRect(hwnd, &r);
  return SIZE{r.right, r.bottom};
}

class DpiTest : public uitest::UiTest {
 protected:
  void TearDown() override {
    OverrideDpi(0);
    Global().languageCode = 0;
  }
  // The English main window at `dpi`, once it has appeared.
  void OpenAt(ScaledWindow& w, int dpi) {
    OverrideDpi(dpi);
    Global().languageCode = 1;
    ASSERT_NE(w.Create(nullptr, L"ENGUIMAINWINDOW"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return !w.IsAnimating(); }));
  }
  void Open(int dpi) { OpenAt(window_, dpi); }
  ScaledWindow window_;
};

TEST_F(DpiTest, TheMainWindowAndItsDrawingGrowByTheScale) {
  struct Case {
    int dpi;
    SIZE client;
  } cases[] = {{96, {652, 412}}, {120, {815, 515}}, {144, {978, 618}}, {168, {1141, 721}}, {192, {1304, 824}}};
  for (const Case& c : cases) {
    ScaledWindow w;
    ASSERT_NO_FATAL_FAILURE(OpenAt(w, c.dpi));
    SIZE size = ClientSize(w.m_hWnd);
    EXPECT_EQ(size.cx, c.client.cx) << c.dpi << " dpi";
    EXPECT_EQ(size.cy, c.client.cy) << c.dpi << " dpi";
    // Controls keep the design's pixels.
    RECT install = w.FindControl(L"id_install")->GetRect();
    EXPECT_EQ(install.right - install.left, 304) << c.dpi << " dpi";
    // The frame is drawn over the whole scaled canvas: opaque at its far corner's inside.
    CDibSurface canvas;
    ASSERT_TRUE(w.RenderTo(canvas));
    EXPECT_EQ(canvas.width(), c.client.cx);
    EXPECT_EQ(uitest::At(canvas, c.client.cx - 20, c.client.cy - 20).a, 255) << c.dpi << " dpi";
    // The Install caption lies inside the scaled button and nowhere left of it.
    int x0 = ScaleToDpi(install.left, c.dpi), x1 = ScaleToDpi(install.right, c.dpi);
    int y = ScaleToDpi((install.top + install.bottom) / 2, c.dpi);
    EXPECT_GT(uitest::At(canvas, (x0 + x1) / 2, y).a, 0) << c.dpi << " dpi: the button is where it is scaled to";
    DestroyWindow(w.m_hWnd);
  }
}

TEST_F(DpiTest, ARealClickAtTheScaledPlaceReachesTheControl) {
  ASSERT_NO_FATAL_FAILURE(Open(144));
  RECT install = window_.FindControl(L"id_install")->GetRect();
  RECT device = {ScaleToDpi(install.left, 144), ScaleToDpi(install.top, 144), ScaleToDpi(install.right, 144),
                 ScaleToDpi(install.bottom, 144)};
  // A point inside the scaled button that the unscaled one does not cover.
  POINT p = {device.right - 10, device.bottom - 5};
  ASSERT_GT(p.x, install.right);
  ClientToScreen(window_.m_hWnd, &p);
  SetForegroundWindow(window_.m_hWnd);
  uitest::SettleInput();
  uitest::ClickAt(p.x, p.y);
  ASSERT_TRUE(RunUntil([&] { return window_.installClicks == 1; }));
}

TEST_F(DpiTest, AMoveToADisplayOfAnotherScaleReLaysTheWindow) {
  ASSERT_NO_FATAL_FAILURE(Open(96));
  RECT wr = {};
  GetWindowRect(window_.m_hWnd, &wr);
  RECT suggested = {wr.left, wr.top, wr.left + 978, wr.top + 618};
  SendMessageW(window_.m_hWnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(window_.Dpi(), 144);
  SIZE size = ClientSize(window_.m_hWnd);
  EXPECT_EQ(size.cx, 978);
  EXPECT_EQ(size.cy, 618);
  EXPECT_EQ(window_.width, 652) << "the layout keeps its size";
  RECT close = window_.FindControl(L"id_close")->GetRect();
  EXPECT_EQ(close.left, 652 - 46) << "right-aligned controls stay in place";
  CDibSurface canvas;
  ASSERT_TRUE(window_.RenderTo(canvas));
  EXPECT_EQ(canvas.width(), 978);
}

TEST_F(DpiTest, PicturesComeFromTheSkinDrawnForTheNearestScale) {
  struct Case {
    int dpi;
    const wchar_t* picture;  // the close button's picture at the nearest scale
  } cases[] = {{120, L"POPDLG_BTN_CLOSE_125"}, {144, L"POPDLG_BTN_CLOSE_150"}, {192, L"POPDLG_BTN_CLOSE_200"}};
  for (const Case& c : cases) {
    ScaledWindow w;
    ASSERT_NO_FATAL_FAILURE(OpenAt(w, c.dpi));
    CDibSurface canvas;
    ASSERT_TRUE(w.RenderTo(canvas));
    HBITMAP strip = GDIResource().LoadImageResource(UiResourceModule(), c.picture, kSkinImageType);
    ASSERT_NE(strip, nullptr) << c.dpi;
    BITMAP info = {};
    GetObjectW(strip, sizeof(info), &info);
    int frame = info.bmWidth / 4;
    ASSERT_EQ(frame, ScaleToDpi(40, c.dpi)) << "drawn for that scale";
    std::vector<BYTE> px(size_t(info.bmWidth) * info.bmHeight * 4);
    BITMAPINFO bi = {};
    bi.bmiHeader = {sizeof(bi.bmiHeader), info.bmWidth, -info.bmHeight, 1, 32, BI_RGB};
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, strip, 0, UINT(info.bmHeight), px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    // Where the picture is opaque the window shows exactly its pixel: a
    // copy one to one, not a stretched smaller picture.
    RECT r = w.FindControl(L"id_close")->GetRect();
    int x0 = ScaleToDpi(r.left, c.dpi), y0 = ScaleToDpi(r.top, c.dpi);
    int opaque = 0, same = 0;
    for (int y = 0; y < info.bmHeight; ++y)
      for (int x = 0; x < frame; ++x) {
        const BYTE* p = &px[(size_t(y) * info.bmWidth + x) * 4];
        if (p[3] != 255) continue;
        ++opaque;
        uitest::Pixel s = uitest::At(canvas, x0 + x, y0 + y);
        same += abs(s.b - p[0]) <= 2 && abs(s.g - p[1]) <= 2 && abs(s.r - p[2]) <= 2;
      }
    ASSERT_GT(opaque, 20) << c.dpi;
    EXPECT_GE(same * 100, opaque * 98) << c.dpi << " dpi: " << same << " of " << opaque;
    DestroyWindow(w.m_hWnd);
  }
}

TEST_F(DpiTest, ThePromptTakesItsOwnersScale) {
  ASSERT_NO_FATAL_FAILURE(Open(144));
  CUIUpDate dialog;
  dialog.kind = kPromptQuestion;
  ASSERT_TRUE(dialog.Create(window_.m_hWnd));
  EXPECT_EQ(dialog.Dpi(), 144);
  SIZE size = ClientSize(dialog.m_hWnd);
  EXPECT_EQ(size.cx, 738);
  EXPECT_EQ(size.cy, 366);
  DestroyWindow(dialog.m_hWnd);
}

}  // namespace
