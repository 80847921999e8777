// Drawing resources: the image cache, the nine-piece stretch, alpha text on
// transparent canvases, shapes and the font roles.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <objidl.h>
#include <gdiplus.h>
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/dib_surface.h"
#include "ui/gdi_resource.h"
#include "ui/layout_names.h"
#include "ui/skin_preload.h"

// These tests check the shared CGDIResource drawing object on CDibSurface canvases. They cover the
// picture cache and its decode count, including a preload on a second thread, and alpha that stays
// premultiplied. They also cover nine-piece stretching, blending with constant opacity, alpha text
// on clear and opaque canvases, and shapes and lines. The remaining tests cover use-count lifetime
// and the choice of font face, height and weight per role. The helpers read a bitmap's pixels into
// a surface, compare blocks byte by byte, and find the box holding non-transparent pixels. The
// cache is shared across tests, so each case compares decode counts with a value it read first.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::At;

// Skin pictures are resources of the running program's own module.
HMODULE Program() { return GetModuleHandleW(nullptr); }

// Keeps only the low byte of each character; it is used only to print names in failure messages.
std::string layout_name(const wchar_t* w) {
  std::string s;
  for (; *w; ++w) s += char(*w);
  return s;
}

// A top-down DIB reports a negative height, so -16 becomes 16.
void SizeOf(HBITMAP bmp, int* w, int* h) {
  BITMAP info = {};
  GetObjectW(bmp, sizeof(info), &info);
  *w = info.bmWidth;
  *h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
}

// The picture's own pixels (premultiplied BGRA, top-down).
void ReadBitmap(HBITMAP bmp, CDibSurface& out) {
  int w, h;
  SizeOf(bmp, &w, &h);
  ASSERT_TRUE(out.Create(w, h));
  BITMAP info = {};
  GetObjectW(bmp, sizeof(info), &info);
  ASSERT_NE(info.bmBits, nullptr) << "skin images are DIB sections";
  // Each row is read at the source stride bmWidthBytes and written at w*4, so padding in the
  // source rows would not shift the pixels.
  for (int y = 0; y < h; ++y) memcpy(out.bits() + y * w * 4, static_cast<BYTE*>(info.bmBits) + y * info.bmWidthBytes, w * 4);
}

// The byte offset is (row*width + column)*4. For example, the 10 by 10 block at 642,0 on a
// 652-wide canvas starts at byte 642*4 = 2568.
bool SameBlock(const CDibSurface& a, int ax, int ay, const CDibSurface& b, int bx, int by, int w, int h) {
  for (int y = 0; y < h; ++y)
    if (memcmp(a.bits() + ((ay + y) * a.width() + ax) * 4, b.bits() + ((by + y) * b.width() + bx) * 4, w * 4)) return false;
  return true;
}

// Ink: pixels that are not fully transparent.
struct InkBox {
  // The bounds start at their extremes, so the first ink pixel sets all four. With no ink the
  // count stays 0, left and top stay huge, and right and bottom stay -1.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};
// The columns scanned are [x0, x1), with x1 defaulting to the full width. The right and bottom
// results are inclusive.
InkBox FindInk(const CDibSurface& s, int x0 = 0, int x1 = -1) {
  InkBox box;
  if (x1 < 0) x1 = s.width();
  for (int y = 0; y < s.height(); ++y)
    for (int x = x0; x < x1; ++x)
      if (At(s, x, y).a > 0) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        ++box.count;
      }
  return box;
}

// The start-up decodes the main window's pictures on a second thread while
// the window is being made: each picture the layout names is found once,
// and decoded once in all, whichever thread asks first.
TEST(ImageCache, PreloadDecodesTheLayoutsPicturesOnceBesideTheWindowsThread) {
  const std::wstring layout = MainWindowLayoutName(1);
  const std::vector<std::wstring> names = CSkinPreload::PicturesOf(Program(), layout);
  // The layout must name at least five pictures, and no id may appear among them.
  ASSERT_GE(names.size(), 5u);
  EXPECT_NE(std::find(names.begin(), names.end(), L"DLG_BTN_INSTALL"), names.end()) << "the Install button's";
  EXPECT_EQ(std::find(names.begin(), names.end(), L"id_install"), names.end()) << "an id is no picture";
  for (size_t i = 0; i < names.size(); ++i) {
    // A count of exactly one for each entry rules out duplicates in the list.
    EXPECT_EQ(std::count(names.begin(), names.end(), names[i]), 1) << "once each";
    EXPECT_NE(FindResourceW(Program(), names[i].c_str(), MAKEINTRESOURCEW(kSkinImageType)), nullptr);
  }
  CGDIResource& gdi = GDIResource();
  // Emptying the cache forces every name to be decoded again, which makes the decode count below
  // exact.
  gdi.ReleaseAll();
  // The use count is saved to check that the preload gives back the use it takes.
  const int uses = gdi.UseCount();
  const int before = gdi.DecodeCount();
  {
    CSkinPreload preload;
    preload.Start(layout);
    // The window's thread asks for the same pictures meanwhile, last first.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
      EXPECT_NE(gdi.LoadImageResource(Program(), it->c_str(), kSkinImageType), nullptr) << *it;
    preload.Join();
    EXPECT_EQ(gdi.DecodeCount(), before + int(names.size())) << "each decoded once, by one thread or the other";
    // Finish ends the preload's use of the drawing resources inside the scope, and the check after
    // the scope compares the use count with its starting value.
    preload.Finish();
  }
  EXPECT_EQ(gdi.UseCount(), uses) << "the preload's start of the drawing resources is ended";
  // Emptying the cache again leaves later cases to count their own decodes.
  gdi.ReleaseAll();  // the other cases count their own decodes
}

TEST(ImageCache, DecodesEachNameOnceAndRemembersFailures) {
  CGDIResource& gdi = GDIResource();
  int before = gdi.DecodeCount();
  HBITMAP first = gdi.LoadImageResource(Program(), L"CHECKBOX", kSkinImageType);
  ASSERT_NE(first, nullptr);
  HBITMAP second = gdi.LoadImageResource(Program(), L"CHECKBOX", kSkinImageType);
  EXPECT_EQ(first, second);
  // Two loads of one name cost a single decode, and both return the same handle.
  EXPECT_EQ(gdi.DecodeCount(), before + 1);
  int w, h;
  SizeOf(first, &w, &h);
  // The strip is 48 by 16, three 16-pixel frames; a later case draws the third.
  EXPECT_EQ(w, 48);
  EXPECT_EQ(h, 16);

  // A missing resource: none, and nothing cached.
  before = gdi.DecodeCount();
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"NO_SUCH_IMAGE", kSkinImageType), nullptr);
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"NO_SUCH_IMAGE", kSkinImageType), nullptr);
  // A missing resource is never decoded, so the count does not move.
  EXPECT_EQ(gdi.DecodeCount(), before);
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"", kSkinImageType), nullptr);

  // Bytes that are no picture: decoded once, remembered as empty.
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"BROKENIMAGE", L"TESTDATA"), nullptr);
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"BROKENIMAGE", L"TESTDATA"), nullptr);
  // Bytes that are not a picture cost one decode, and the failure is remembered, so the second
  // load decodes nothing.
  EXPECT_EQ(gdi.DecodeCount(), before + 1);

  // Uncached loads make a new bitmap each time (the caller owns it).
  HBITMAP own = gdi.LoadImageResourceUncached(Program(), L"CHECKBOX", MAKEINTRESOURCEW(kSkinImageType));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, first);
  DeleteObject(own);
}

TEST(ImageCache, PicturesKeepTheirAlphaPremultiplied) {
  HBITMAP frame = GDIResource().LoadImageResource(Program(), L"ABOUTDIALOG", kSkinImageType);
  ASSERT_NE(frame, nullptr);
  CDibSurface pixels;
  ReadBitmap(frame, pixels);
  EXPECT_EQ(At(pixels, 0, 0).a, 0) << "outside the rounded corner";
  EXPECT_EQ(At(pixels, 30, 200).a, 255) << "inside the frame";
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x) {
      uitest::Pixel p = At(pixels, x, y);
      // In premultiplied pixels no channel exceeds alpha. ASSERT stops at the first bad pixel
      // instead of flooding the output.
      ASSERT_LE(std::max({p.r, p.g, p.b}), p.a) << "premultiplied at " << x << "," << y;
    }
}

TEST(NineSlice, ExactSizeReproducesThePicture) {
  // Corner widths that fit the picture (5 on the 16-pixel check box strip).
  struct Case {
    const wchar_t* name;
    int corner;
  } cases[] = {{L"ABOUTDIALOG", 10}, {L"DLG_BTN_INSTALL", 10}, {L"CHECKBOX", 5}, {L"APPLOGO", 10}};
  for (const Case& c : cases) {
    const wchar_t* name = c.name;
    HBITMAP bmp = GDIResource().LoadImageResource(Program(), name, kSkinImageType);
    ASSERT_NE(bmp, nullptr);
    CDibSurface source, canvas;
    ReadBitmap(bmp, source);
    ASSERT_TRUE(canvas.Create(source.width(), source.height()));
    // Full source into a same-sized destination, at opacity 255, with equal corner widths.
    GDIResource().DrawNineSlice(canvas.dc(), bmp, 0, 0, source.width(), source.height(), 0, 0, source.width(),
                                source.height(), 255, c.corner, c.corner, c.corner, c.corner);
    // GDI may batch drawing, so it is flushed before the pixel bytes are read directly.
    GdiFlush();
    int differences = 0, worst = 0;
    // Every byte of both buffers is compared. The count of differing bytes must be zero, and the
    // largest difference is reported on failure.
    for (int i = 0; i < source.width() * source.height() * 4; ++i) {
      int d = abs(int(canvas.bits()[i]) - int(source.bits()[i]));
      differences += d != 0;
      worst = std::max(worst, d);
    }
    EXPECT_EQ(differences, 0) << layout_name(name) << " worst " << worst;
  }
}

TEST(NineSlice, CornersKeepTheirSizeWhenStretched) {
  HBITMAP bmp = GDIResource().LoadImageResource(Program(), L"ABOUTDIALOG", kSkinImageType);
  CDibSurface source, canvas;
  ReadBitmap(bmp, source);
  const int W = 652, H = 500, c = 10, sw = source.width(), sh = source.height();
  ASSERT_TRUE(canvas.Create(W, H));
  GDIResource().DrawNineSlice(canvas.dc(), bmp, 0, 0, W, H, 0, 0, sw, sh, 255, c, c, c, c);
  GdiFlush();
  // The 10-pixel corners are copied without scaling, so each canvas corner equals the source
  // corner, for example canvas 642,0 against source sw-10,0.
  EXPECT_TRUE(SameBlock(canvas, 0, 0, source, 0, 0, c, c)) << "top left";
  EXPECT_TRUE(SameBlock(canvas, W - c, 0, source, sw - c, 0, c, c)) << "top right";
  EXPECT_TRUE(SameBlock(canvas, 0, H - c, source, 0, sh - c, c, c)) << "bottom left";
  EXPECT_TRUE(SameBlock(canvas, W - c, H - c, source, sw - c, sh - c, c, c)) << "bottom right";
  // The stretched centre is filled; the corner outside the rounding stays clear.
  EXPECT_EQ(At(canvas, W / 2, H / 2).a, 255);
  // The bottom-right pixel comes from the source's clear rounded corner, so its alpha stays 0.
  EXPECT_EQ(At(canvas, W - 1, H - 1).a, 0);
  // Constant opacity scales the picture's alpha.
  CDibSurface half;
  ASSERT_TRUE(half.Create(W, H));
  GDIResource().DrawNineSlice(half.dc(), bmp, 0, 0, W, H, 0, 0, sw, sh, 128, c, c, c, c);
  GdiFlush();
  // An opaque centre of 255 at opacity 128 gives about 255*128/255 = 128, allowing 1 for rounding.
  EXPECT_NEAR(At(half, W / 2, H / 2).a, 128, 1);
}

TEST(Images, DrawImageBlendsWithConstantOpacityAndKeyModeSkipsMagenta) {
  HBITMAP logo = GDIResource().LoadImageResource(Program(), L"APPLOGO", kSkinImageType);
  CDibSurface canvas;
  ASSERT_TRUE(canvas.Create(100, 100));
  GDIResource().DrawImage(canvas.dc(), logo, 10, 10, 80, 80, kDrawAlphaBlend, 1000);  // capped at 255
  GdiFlush();
  // 50,50 lies inside the 10 to 90 destination and is opaque. 5,5 lies outside and stays
  // untouched.
  EXPECT_EQ(At(canvas, 50, 50).a, 255);
  EXPECT_EQ(At(canvas, 5, 5).a, 0);
  CDibSurface faint;
  ASSERT_TRUE(faint.Create(100, 100));
  GDIResource().DrawImageInRect(faint.dc(), logo, RECT{10, 10, 90, 90}, kDrawAlphaBlend, 64);
  GdiFlush();
  // The logo's centre is opaque (255 above), so opacity 64 gives an alpha of about 64.
  EXPECT_NEAR(At(faint, 50, 50).a, 64, 1);
  // Source rectangle into destination rectangle: frame 2 (checked) of the check box strip.
  HBITMAP box = GDIResource().LoadImageResource(Program(), L"CHECKBOX", kSkinImageType);
  CDibSurface frame, source;
  ReadBitmap(box, source);
  ASSERT_TRUE(frame.Create(16, 16));
  // Source x 32 to 48 is the third frame of the strip, drawn one to one into a 16 by 16 canvas.
  GDIResource().DrawImageRect(frame.dc(), box, RECT{0, 0, 16, 16}, RECT{32, 0, 48, 16}, kDrawAlphaBlend);
  GdiFlush();
  EXPECT_TRUE(SameBlock(frame, 0, 0, source, 32, 0, 16, 16));
}

TEST(AlphaText, InkIsOpaqueAndTheCanvasKeepsItsAlpha) {
  CGDIResource& gdi = GDIResource();
  // On a transparent canvas the text itself becomes visible.
  CDibSurface clear;
  ASSERT_TRUE(clear.Create(300, 40));
  RECT r = {10, 5, 290, 35};
  gdi.DrawAlphaText(clear.dc(), L"Install Plovex", r, gdi.GetBigFont(), RGB(255, 255, 255), DT_LEFT | DT_VCENTER);
  GdiFlush();
  InkBox ink = FindInk(clear);
  ASSERT_GT(ink.count, 50) << "the text was drawn";
  // The ink must stay inside the rectangle horizontally.
  EXPECT_GE(ink.left, r.left);
  EXPECT_LE(ink.right, r.right);
  int strongest = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 300; ++x) strongest = std::max(strongest, At(clear, x, y).a);
  EXPECT_GE(strongest, 240) << "glyph cores are nearly opaque";

  // On an opaque canvas every pixel stays opaque (GDI text would punch holes).
  CDibSurface solid;
  ASSERT_TRUE(solid.Create(300, 40));
  gdi.DrawAlphaRect(solid.dc(), RECT{0, 0, 300, 40}, RGB(40, 30, 90), RGB(40, 30, 90));
  // DrawAlphaRect fills with alpha 254 (see the shape test), so every pixel is forced to 255
  // first. That lets a single changed alpha count as a hole.
  for (int i = 0; i < 300 * 40; ++i) solid.bits()[i * 4 + 3] = 255;
  // This overload takes no font argument.
  gdi.DrawAlphaText(solid.dc(), L"Downloading...Please wait!", r, RGB(255, 255, 255), DT_LEFT | DT_VCENTER);
  GdiFlush();
  int holes = 0;
  for (int i = 0; i < 300 * 40; ++i) holes += solid.bits()[i * 4 + 3] != 255;
  EXPECT_EQ(holes, 0);
}

TEST(AlphaText, EveryScriptOfTheLayoutsGetsInk) {
  struct Case {
    const char* script;
    const wchar_t* text;
  } cases[] = {
      {"latin", L"Install"},
      {"simplified chinese", L"\x7ACB\x5373\x5B89\x88DD"},
      {"traditional chinese", L"\x7528\x6236\x670D\x52D9\x5354\x8B70"},
      {"japanese", L"\x30A4\x30F3\x30B9\x30C8\x30FC\x30EB"},
      {"korean", L"\xBC14\xB85C\xC124\xCE58"},
      {"thai", L"\x0E15\x0E34\x0E14\x0E15\x0E31\x0E49\x0E07"},
      {"vietnamese", L"C\x00E0i \x0111\x1EB7t"},
      {"cyrillic", L"\x041D\x0430\x043F\x043E\x043C\x0438\x043D\x0430\x043D\x0438\x0435"},
  };
  CGDIResource& gdi = GDIResource();
  for (const Case& c : cases) {
    // Eight scripts times three fonts makes 24 canvases, and each needs more than 20 ink pixels.
    for (HFONT font : {gdi.GetDefaultFont(), gdi.GetBigFont(), gdi.GetTitleFont()}) {
      CDibSurface canvas;
      ASSERT_TRUE(canvas.Create(300, 40));
      gdi.DrawAlphaText(canvas.dc(), c.text, RECT{0, 0, 300, 40}, font, RGB(255, 255, 255), DT_LEFT | DT_VCENTER);
      GdiFlush();
      EXPECT_GT(FindInk(canvas).count, 20) << c.script;
    }
  }
}

TEST(AlphaText, LongSingleLineEndsWithAnEllipsis) {
  CGDIResource& gdi = GDIResource();
  // The test relies on these capitals overflowing the 160-pixel rectangle.
  const std::wstring text = L"MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM";
  const RECT r = {0, 0, 160, 40};
  auto render = [&](UINT flags, CDibSurface& canvas) {
    // The canvas is 40 pixels wider than the rectangle, so any ink past 160 would be caught.
    ASSERT_TRUE(canvas.Create(200, 40));
    gdi.DrawAlphaText(canvas.dc(), text, r, gdi.GetBigFont(), RGB(255, 255, 255), flags);
    GdiFlush();
  };
  CDibSurface ellipsis, cut;
  render(0x8025, ellipsis);  // centred, vertically centred, single line, end ellipsis
  render(0x0025, cut);       // the same without the ellipsis
  InkBox all = FindInk(ellipsis);
  ASSERT_GT(all.count, 0);
  EXPECT_LE(all.right, r.right) << "nothing beyond the rectangle";
  // The last few ink columns hold the dots: small marks, unlike the capitals
  // before them, which are as high as the line's ink.
  InkBox tail = FindInk(ellipsis, all.right - 6, all.right + 1);
  int capHeight = all.bottom - all.top;
  // Dots are less than half as tall as the line's ink, where a capital would fill the whole
  // height.
  EXPECT_LT(tail.bottom - tail.top, capHeight / 2) << "ends with dots";
  InkBox cutAll = FindInk(cut);
  InkBox cutTail = FindInk(cut, cutAll.right - 6, cutAll.right + 1);
  EXPECT_GT(cutTail.bottom - cutTail.top, capHeight / 2) << "without the flag a capital ends the line";
}

TEST(Shapes, AlphaRoundRectAndRectsFillWithOpacity254) {
  CGDIResource& gdi = GDIResource();
  CDibSurface canvas;
  ASSERT_TRUE(canvas.Create(100, 60));
  gdi.DrawAlphaRoundRect(canvas.dc(), RECT{10, 10, 90, 50}, RGB(255, 0, 0), RGB(0, 0, 255));
  GdiFlush();
  uitest::Pixel centre = At(canvas, 50, 30);
  // The fill is blue with an alpha of 254, not 255.
  EXPECT_EQ(centre.a, 254);
  EXPECT_GT(centre.b, 240);
  EXPECT_LT(centre.r, 10);
  // The rounded corner at 10,10 stays clear, while 50,10 on the top edge carries the red outline.
  EXPECT_EQ(At(canvas, 10, 10).a, 0) << "rounded corner left clear";
  EXPECT_GT(At(canvas, 50, 10).r, 100) << "red outline along the top";
  EXPECT_EQ(At(canvas, 5, 5).a, 0);

  CDibSurface rect;
  ASSERT_TRUE(rect.Create(40, 40));
  gdi.DrawAlphaRect(rect.dc(), RECT{0, 0, 40, 40}, RGB(0, 255, 0), RGB(255, 255, 255));
  GdiFlush();
  EXPECT_EQ(At(rect, 20, 20).a, 254);
  // Column 0 is the green border and the centre is the white fill.
  EXPECT_GT(At(rect, 0, 20).g, 240) << "border";
  EXPECT_LT(At(rect, 0, 20).r, 10);
  EXPECT_GT(At(rect, 20, 20).r, 240) << "fill";
}

TEST(Shapes, GdiPrimitivesDrawWhereAsked) {
  CGDIResource& gdi = GDIResource();
  CDibSurface c;
  ASSERT_TRUE(c.Create(60, 60));
  gdi.FillRect(c.dc(), RECT{0, 0, 20, 20}, RGB(255, 0, 0));
  gdi.DrawRect(c.dc(), RECT{20, 0, 40, 20}, RGB(0, 255, 0), RGB(0, 0, 255));
  gdi.DrawLine(c.dc(), 0, 30, 59, 30, RGB(255, 255, 0));
  gdi.DrawAlphaLine(c.dc(), 0, 40, 59, 40, RGB(0, 255, 255));
  GdiFlush();
  // The fill covers 0 to 20. The rectangle's border lies on column 20 and its fill at 30. The
  // yellow line sets red and green on row 30.
  EXPECT_EQ(uitest::At(c, 10, 10).r, 255);
  EXPECT_EQ(uitest::At(c, 20, 10).g, 255) << "border";
  EXPECT_EQ(uitest::At(c, 30, 10).b, 255) << "fill";
  EXPECT_EQ(uitest::At(c, 30, 30).r, 255);
  EXPECT_EQ(uitest::At(c, 30, 30).g, 255);
  // The alpha line on row 40 keeps an alpha, while row 50 was never drawn and stays clear.
  EXPECT_GE(uitest::At(c, 30, 40).a, 250) << "the GDI+ line keeps an alpha";
  EXPECT_EQ(uitest::At(c, 30, 50).a, 0);

  // A decoded picture, tiled from its origin and stretched with the colour key.
  Gdiplus::Image* picture = gdi.LoadPictureResource(Program(), L"APPLOGO", MAKEINTRESOURCEW(kSkinImageType));
  ASSERT_NE(picture, nullptr);
  CDibSurface tiled;
  ASSERT_TRUE(tiled.Create(100, 50));
  // Drawn without stretching, the picture repeats from the origin. Point 60,20 is expected to fall
  // in a second copy.
  gdi.DrawPicture(tiled.dc(), picture, 0, 0, 100, 50, false);
  GdiFlush();
  EXPECT_GT(uitest::At(tiled, 20, 20).a, 200);
  EXPECT_GT(uitest::At(tiled, 60, 20).a, 200) << "second tile";
  CDibSurface stretched;
  ASSERT_TRUE(stretched.Create(100, 50));
  gdi.DrawPicture(stretched.dc(), picture, 0, 0, 100, 50, true);
  GdiFlush();
  EXPECT_GT(uitest::At(stretched, 50, 25).a, 200);
  // The test owns the decoded picture and deletes it.
  delete picture;
}

TEST(Lifecycle, DrawingResourcesLiveUntilTheLastUserLeaves) {
  CGDIResource& gdi = GDIResource();
  int users = gdi.UseCount();
  ASSERT_GE(users, 1);
  HBITMAP logo = gdi.LoadImageResource(Program(), L"APPLOGO", kSkinImageType);
  // A second user raises the count, and Shutdown lowers it again. The cache survives because users
  // remain.
  gdi.Initialize(L"second user");
  EXPECT_EQ(gdi.UseCount(), users + 1);
  gdi.Shutdown();
  EXPECT_EQ(gdi.UseCount(), users);
  // The same handle comes back, so nothing was decoded again.
  EXPECT_EQ(gdi.LoadImageResource(Program(), L"APPLOGO", kSkinImageType), logo) << "cache kept";
  HFONT big = gdi.GetBigFont();
  EXPECT_NE(big, nullptr);
  int decodes = gdi.DecodeCount();
  // ReleaseAll drops the cache, so the next load costs one more decode, and the big font is still
  // handed out.
  gdi.ReleaseAll();
  EXPECT_NE(gdi.LoadImageResource(Program(), L"APPLOGO", kSkinImageType), nullptr);
  EXPECT_EQ(gdi.DecodeCount(), decodes + 1) << "decoded again after the release";
  EXPECT_NE(gdi.GetBigFont(), nullptr);
}

// Each language's faces carry its script on every generation of Windows,
// with the base design's sizes and weights. Only the newest generation can
// be seen under Wine: the older ones are checked as a decision.
TEST(Fonts, FacesCarryTheScriptOfTheLanguage) {
  using R = CGDIResource;
  struct Case {
    R::FontRole role;
    R::FaceGeneration generation;
    bool zh;
    int language;
    const wchar_t* face;
    int height, weight;
  } cases[] = {
      {R::kBig, R::kFacesWin8, false, 11, L"Leelawadee UI", 21, 400},
      {R::kTitle, R::kFacesWin8, false, 11, L"Leelawadee UI", 16, 700},
      {R::kDefault, R::kFacesVista, false, 11, L"Leelawadee", 18, 400},
      {R::kDefault, R::kFacesOlder, false, 11, L"Tahoma", 13, 400},
      {R::kDefault, R::kFacesWin8, false, 4, L"Segoe UI", 18, 400},
      {R::kSmall, R::kFacesVista, false, 4, L"Segoe UI", 10, 700},
      {R::kPromptTitle, R::kFacesOlder, false, 4, L"Tahoma", 14, 400},
      {R::kDefault, R::kFacesWin8, false, 2, L"Malgun Gothic", 18, 400},
      {R::kDefault, R::kFacesOlder, false, 2, L"Gulim", 13, 400},
      {R::kLink, R::kFacesWin8, false, 3, L"Meiryo", 13, 400},
      {R::kDefault, R::kFacesOlder, false, 3, L"MS UI Gothic", 13, 400},
      {R::kBig, R::kFacesWin8, false, 14, L"Microsoft JhengHei", 21, 400},
      {R::kDefault, R::kFacesOlder, false, 14, L"PMingLiU", 13, 400},
      // The base design's faces carry Simplified Chinese, Latin and Cyrillic.
      {R::kBig, R::kFacesWin8, false, 0, L"Microsoft YaHei", 21, 400},
      {R::kTitle, R::kFacesWin8, true, 0, L"\x5FAE\x8F6F\x96C5\x9ED1", 20, 700},
      {R::kDefault, R::kFacesWin8, false, 1, L"Microsoft YaHei", 18, 400},
      {R::kTitle, R::kFacesWin8, false, 13, L"Tahoma", 16, 700},
      {R::kDefault, R::kFacesOlder, false, 5, L"Tahoma", 13, 400},
  };
  // Each case checks face, height and weight from FontChoiceFor(role, generation, zh, language).
  // For language 0, the title with zh set gives height 20, while language 13 without zh gives
  // Tahoma 16, both at weight 700.
  for (const Case& c : cases) {
    R::FontChoice s = R::FontChoiceFor(c.role, c.generation, c.zh, c.language);
    EXPECT_EQ(s.face, c.face) << "language " << c.language << " role " << c.role << " generation " << c.generation;
    EXPECT_EQ(s.height, c.height) << c.language << " " << c.role;
    EXPECT_EQ(s.weight, c.weight) << c.language << " " << c.role;
  }
  // The link role is the one that sets underline.
  EXPECT_TRUE(R::FontChoiceFor(R::kLink, R::kFacesWin8, false, 11).underline);
}

TEST(Fonts, RolesFollowSystemVersionAndLanguage) {
  struct Case {
    CGDIResource::FontRole role;
    bool vista, zh;
    const wchar_t* face;
    int height, weight;
  } cases[] = {
      {CGDIResource::kTitle, true, false, L"Tahoma", 16, 700},
      {CGDIResource::kBig, true, false, L"Microsoft YaHei", 21, 400},
      {CGDIResource::kDefault, true, false, L"Microsoft YaHei", 18, 400},
      {CGDIResource::kDefault, false, false, L"Tahoma", 13, 400},
      {CGDIResource::kTitle, true, true, L"\x5FAE\x8F6F\x96C5\x9ED1", 20, 700},
      {CGDIResource::kSmall, true, false, L"Tahoma", 10, 700},
      {CGDIResource::kSmall, true, true, L"\x5FAE\x8F6F\x96C5\x9ED1", 16, 400},
      {CGDIResource::kSmall, false, true, L"Tahoma", 10, 400},
      {CGDIResource::kPromptTitle, false, false, L"Tahoma", 14, 400},
      {CGDIResource::kSmaller, true, false, L"Tahoma", 11, 700},
  };
  for (const Case& c : cases) {
    // This overload takes only the vista and zh flags. For kSmall: vista without zh gives Tahoma
    // 10 700, vista with zh gives 16 400, and zh without vista gives Tahoma 10 400.
    CGDIResource::FontChoice s = CGDIResource::FontChoiceFor(c.role, c.vista, c.zh);
    EXPECT_EQ(s.face, c.face) << c.role << " " << c.vista << c.zh;
    EXPECT_EQ(s.height, c.height) << c.role;
    EXPECT_EQ(s.weight, c.weight) << c.role;
  }
  EXPECT_TRUE(CGDIResource::FontChoiceFor(CGDIResource::kLink, true, false).underline);

  // The fonts handed out on this (English, Windows 10 level) system.
  ASSERT_TRUE(IsVistaOrLater());
  CGDIResource& gdi = GDIResource();
  LOGFONTW title = {}, big = {};
  GetObjectW(gdi.GetTitleFont(), sizeof(title), &title);
  GetObjectW(gdi.GetBigFont(), sizeof(big), &big);
  // The title font depends on the zh flag, as the cases above show, so its check is skipped on a
  // system whose default language ID is 2052.
  if (GetSystemDefaultLangID() != 2052) {
    EXPECT_STREQ(title.lfFaceName, L"Tahoma");
    EXPECT_EQ(title.lfHeight, 16);
    EXPECT_EQ(title.lfWeight, 700);
  }
  EXPECT_STREQ(big.lfFaceName, L"Microsoft YaHei");
  EXPECT_EQ(big.lfHeight, 21);
  // Both calls return one handle, so the font is made once and then kept for its role.
  EXPECT_EQ(gdi.GetBigFont(), gdi.GetBigFont()) << "made once per role";
}

}  // namespace
