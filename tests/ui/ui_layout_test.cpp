// Layout documents: value syntaxes, which tags each container creates,
// layered flags, geometry of alignment and stretch, and the shipped layouts.
#include <gtest/gtest.h>
#include <tinyxml.h>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "tests/ui/ui_test_env.h"
#include "ui/base_element.h"
#include "ui/control_factory.h"
#include "ui/layout_names.h"
#include "ui/layout_values.h"
#include "ui/panel_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"
#include "ui/xml_helper.h"

// Tests the layout reader in four layers. The layout:: parsers for integers, colours, edges and
// alignment words are checked against small tables. DocWindow builds either a TestMainWindow or a
// prompt CTransWindow from layout text, and the two kinds accept different tags, so each document
// case names its window kind. Relayout and HitTest are then tested on bare CBaseElementCtl
// objects. Finally ShippedLayouts checks the main window and prompt dialog of each language row,
// and two resource tests check lookup by name and the skin images the layouts name.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::UiTest;

class TestMainWindow : public CTransWindowEx<TestMainWindow> {};

std::string Hex(int v) {
  // Eight hex digits from an unsigned cast, so a negative value shows its two's-complement bits in
  // a failure message.
  char buf[16];
  snprintf(buf, sizeof(buf), "0x%08X", unsigned(v));
  return buf;
}

// ---- value syntaxes ------------------------------------------------------------

TEST(LayoutValues, IntegersReadAsPercentDWithLow32Bits) {
  // Leading spaces and a sign are accepted, parsing stops at the first non-digit, and text without
  // digits gives 0. Overflow keeps the low 32 bits: 4294967296 is 2^32 and gives 0, 4294967297
  // gives 1, and 2248146944 gives 0x86000000.
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"0", 0},           {"42", 42},      {"-7", -7},          {"+5", 5},
      {"  12", 12},       {"12abc", 12},   {"abc", 0},          {"", 0},
      {"2147483647", 2147483647},          {"2248146944", int(0x86000000u)},
      {"4294967296", 0},  {"4294967297", 1}, {"-2147483648", int(0x80000000u)},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(layout::ParseInt(std::string(c.text))), Hex(c.value)) << c.text;
}

TEST(LayoutValues, ColoursNeedExactlyThreePieces) {
  // Any count other than three pieces gives black (0). Each piece keeps its low 8 bits: 300 - 256
  // = 44, and -1 becomes 255. An empty piece or letters read as 0.
  struct Case {
    const wchar_t* text;
    COLORREF colour;
  } cases[] = {
      {L"255,0,0", RGB(255, 0, 0)},     {L"255,0", 0},  // two pieces: black
      {L"300,0,0", RGB(44, 0, 0)},      {L"0,128,255", RGB(0, 128, 255)},
      {L"255,0,", RGB(255, 0, 0)},      // the empty last piece reads as 0
      {L"1,2,3,4", 0},                  {L"", 0},
      {L"a,b,c", 0},                    {L"-1,0,0", RGB(255, 0, 0)},
      {L" 10, 20, 30", RGB(10, 20, 30)}, {L"250,250,250", RGB(250, 250, 250)},
  };
  for (const Case& c : cases) EXPECT_EQ(layout::ParseColor(c.text), c.colour) << layout::WideToUtf8(c.text);
}

TEST(LayoutValues, RectanglesNeedExactlyFourPieces) {
  // Any count other than four pieces gives all-zero Edges; an empty piece reads as 0.
  struct Case {
    const wchar_t* text;
    layout::Edges edges;
  } cases[] = {
      {L"10,10,10,10", {10, 10, 10, 10}}, {L"1,2,3", {}},  {L"1,2,3,4,5", {}},
      {L"1,,3,4", {1, 0, 3, 4}},          {L"", {}},       {L"4,6,3,6", {4, 6, 3, 6}},
  };
  for (const Case& c : cases) {
    layout::Edges e = layout::ParseEdges(c.text);
    EXPECT_TRUE(e == c.edges) << layout::WideToUtf8(c.text) << " gave " << e.left << "," << e.top << ","
                              << e.right << "," << e.bottom;
  }
}

TEST(LayoutValues, WordsCompareExactlyWithCase) {
  // Only the exact lower-case words map to 1 to 5. Anything else, including "Right" or empty,
  // returns the fallback given as the second argument.
  EXPECT_EQ(layout::ParseAlignmentWord(L"left", 9), 1);
  EXPECT_EQ(layout::ParseAlignmentWord(L"top", 9), 2);
  EXPECT_EQ(layout::ParseAlignmentWord(L"right", 9), 3);
  EXPECT_EQ(layout::ParseAlignmentWord(L"bottom", 9), 4);
  EXPECT_EQ(layout::ParseAlignmentWord(L"center", 9), 5);
  EXPECT_EQ(layout::ParseAlignmentWord(L"Right", 9), 9);
  EXPECT_EQ(layout::ParseAlignmentWord(L"", 2), 2);
  // Stretch words map none 0, scale 1, fill 2; any other word, such as "Fill", gives 0.
  EXPECT_EQ(layout::ParseStretchWord(L"none"), 0);
  EXPECT_EQ(layout::ParseStretchWord(L"scale"), 1);
  EXPECT_EQ(layout::ParseStretchWord(L"fill"), 2);
  EXPECT_EQ(layout::ParseStretchWord(L"Fill"), 0);

  // The flags add a horizontal part (Right adds 2) to a vertical part (plain 4, Top 0, Bottom 8):
  // Right = 2 + 4 = 6 and RightBottom = 2 + 8 = 10. Center alone gives 1, and any unknown word,
  // including lower-case "center", gives 4 as Left does.
  struct Case {
    const wchar_t* word;
    UINT flags;
  } text[] = {{L"LeftTop", 0}, {L"Left", 4},   {L"LeftBottom", 8}, {L"Center", 1}, {L"RightTop", 2},
              {L"Right", 6},   {L"RightBottom", 10}, {L"center", 4}, {L"", 4},      {L"Middle", 4}};
  for (const Case& c : text) EXPECT_EQ(layout::ParseTextAlignment(c.word), c.flags) << layout::WideToUtf8(c.word);
}

// ---- documents -----------------------------------------------------------------

// A window made from layout text (not shown).
class DocWindow {
 public:
  // mainWindow picks the main window kind over the prompt CTransWindow. created_ keeps
  // CreateFromElement's result, so a test can check a failed creation.
  DocWindow(const char* xml, bool mainWindow) {
    xml_.LoadFromText(xml);  // a parse error still leaves the elements read
    if (mainWindow)
      window_.reset(new TestMainWindow);
    else
      window_.reset(new CTransWindow);
    created_ = window_->CreateFromElement(nullptr, xml_.GetRootElement());
  }
  bool created() const { return created_; }
  CSkinWindowBase& window() { return *window_; }
  CBaseElementCtl* Find(const wchar_t* id) { return window_->FindControl(id); }

 private:
  CXmlHelper xml_;
  std::unique_ptr<CSkinWindowBase> window_;
  bool created_ = false;
};

// Each id in present must be found after creation and each in absent must not be.
struct DocCase {
  const char* what;
  bool mainWindow;
  const char* xml;
  std::vector<const wchar_t*> present;
  std::vector<const wchar_t*> absent;
};

class LayoutDocuments : public UiTest {};

TEST_F(LayoutDocuments, ContainersCreateOnlyTheTagsTheyKnow) {
  // These cases record which tags each kind accepts. Radiobutton is created only inside a panel
  // and tree only by the prompt window. Tab is created only directly under the main window and
  // edit only by the prompt window. Of the edit-like kinds, the main window creates only layedit.
  // Tag names compare with case, so Button is skipped, and GifAnim is created in a panel while
  // gifanim is not.
  const DocCase cases[] = {
      {"unknown tag skipped with its subtree", true,
       "<window width='100' height='100' style='2248146944'><fancy id='f'><button id='inner'/></fancy><button id='after'/></window>",
       {L"after"}, {L"f", L"inner"}},
      {"radiobutton under window skipped, in a panel created", true,
       "<window width='100' height='100' style='2248146944'><radiobutton id='r1'/><panel id='p'><radiobutton id='r2'/></panel>"
       "</window>",
       {L"p", L"r2"}, {L"r1"}},
      {"tree skipped by the main window", true, "<window width='100' height='100' style='2248146944'><tree id='t'/></window>", {},
       {L"t"}},
      {"tree created by the prompt window", false, "<window width='100' height='100' style='2248146944'><tree id='t'/></window>",
       {L"t"}, {}},
      {"stray text between elements ignored", true,
       "<window width='100' height='100' style='2248146944'><link id='l1' url='x'/>/><button id='b1'/> some text </window>",
       {L"l1", L"b1"}, {}},
      {"comments skipped", false,
       "<window width='100' height='100' style='2248146944'><!-- <button id='c'/> --><static id='s'/></window>", {L"s"}, {L"c"}},
      {"unclosed last panel still yields its controls", true,
       "<window width='100' height='100' style='2248146944'><button id='b0'/><panel id='p'><button id='b1'/><static id='s1'/>"
       "</window>",
       {L"b0", L"p", L"b1", L"s1"}, {}},
      {"tags compare with case", true,
       "<window width='100' height='100' style='2248146944'><Button id='b'/><panel id='p'><GifAnim id='g'/><gifanim id='g2'/>"
       "</panel></window>",
       {L"p", L"g"}, {L"b", L"g2"}},
      {"tab under the main window, not in a panel", true,
       "<window width='100' height='100' style='2248146944'><tab id='t1'/><panel id='p'><tab id='t2'/></panel></window>", {L"t1"},
       {L"t2"}},
      {"no tab and no optionline in the prompt window", false,
       "<window width='100' height='100' style='2248146944'><tab id='t1'/><optionline id='o'/><hotkey id='h'/></window>", {L"h"},
       {L"t1", L"o"}},
      {"edit in the prompt window only", true, "<window width='100' height='100' style='2248146944'><edit id='e'/></window>", {},
       {L"e"}},
      {"panel kinds in the main window skipped", true,
       "<window width='100' height='100' style='2248146944'><simedit id='a'/><numedit id='b'/><richedit id='c'/>"
       "<clrmembutton id='d'/><goroundstatic id='e'/><layedit id='f'/></window>",
       {L"f"}, {L"a", L"b", L"c", L"d", L"e"}},
      {"panels to any depth", false,
       "<window width='100' height='100' style='2248146944'><panel id='p1'><panel id='p2'><panel id='p3'><button id='deep'/>"
       "</panel></panel></panel></window>",
       {L"p1", L"p2", L"p3", L"deep"}, {}},
  };
  for (const DocCase& c : cases) {
    DocWindow w(c.xml, c.mainWindow);
    // ASSERT stops the test at the first document that fails to build, naming its case.
    ASSERT_TRUE(w.created()) << c.what;
    for (const wchar_t* id : c.present) EXPECT_NE(w.Find(id), nullptr) << c.what << ": " << layout::WideToUtf8(id);
    for (const wchar_t* id : c.absent) EXPECT_EQ(w.Find(id), nullptr) << c.what << ": " << layout::WideToUtf8(id);
  }
}

TEST_F(LayoutDocuments, LayeredFlagDependsOnKindAndContainer) {
  DocWindow mainDoc(
      "<window width='100' height='100' style='2248146944'><progress id='pr'/><tab id='t'/><button id='b'/><layedit id='le'/>"
      "<panel id='p'><progress id='pr2'/><radiobutton id='r'/><edit id='e'/><simedit id='se'/>"
      "<richedit id='re'/><button id='b2'/><layedit id='le2'/></panel></window>",
      true);
  ASSERT_TRUE(mainDoc.created());
  // In the main window, progress and tab are not layered at the top level. Inside the layered
  // panel, progress becomes layered, while radiobutton, edit, simedit and richedit stay unlayered.
  // Button and layedit are layered in both places.
  std::map<std::wstring, bool> expected = {{L"pr", false}, {L"t", false},  {L"b", true},   {L"le", true},
                                           {L"p", true},   {L"pr2", true}, {L"r", false},  {L"e", false},
                                           {L"se", false}, {L"re", false}, {L"b2", true},  {L"le2", true}};
  for (const auto& e : expected) {
    CBaseElementCtl* c = mainDoc.Find(e.first.c_str());
    ASSERT_NE(c, nullptr) << layout::WideToUtf8(e.first);
    EXPECT_EQ(c->IsLayered(), e.second) << layout::WideToUtf8(e.first);
  }
  DocWindow promptDoc("<window width='100' height='100' style='2248146944'><edit id='e'/><tree id='tr'/><layedit id='le'/>"
                      "<progress id='pr'/></window>",
                      false);
  ASSERT_TRUE(promptDoc.created());
  // In the prompt window, only layedit is layered.
  EXPECT_FALSE(promptDoc.Find(L"e")->IsLayered());
  EXPECT_FALSE(promptDoc.Find(L"tr")->IsLayered());
  EXPECT_TRUE(promptDoc.Find(L"le")->IsLayered());
  EXPECT_FALSE(promptDoc.Find(L"pr")->IsLayered());
}

TEST_F(LayoutDocuments, CreationFailsWithoutAWindowRoot) {
  // Empty text, non-XML, another root tag and "Window" with a capital all fail, and no HWND is
  // left behind.
  const char* bad[] = {"", "not xml at all", "<dialog width='10' height='10'/>", "<Window width='10'/>"};
  for (const char* xml : bad) {
    DocWindow w(xml, false);
    EXPECT_FALSE(w.created()) << xml;
    EXPECT_EQ(w.window().m_hWnd, nullptr) << xml;
  }
  CTransWindow missing;
  // Creating by resource name fails the same way for an unknown name and for a layout whose root
  // is not window. The main window's Create reports the failure as a null HWND.
  EXPECT_FALSE(missing.Create(nullptr, L"NO_SUCH_LAYOUT"));
  EXPECT_EQ(missing.m_hWnd, nullptr);
  CTransWindow notWindow;
  EXPECT_FALSE(notWindow.Create(nullptr, L"TESTNOTWINDOW"));
  EXPECT_EQ(notWindow.m_hWnd, nullptr);
  TestMainWindow mainMissing;
  EXPECT_EQ(mainMissing.Create(nullptr, L"NO_SUCH_LAYOUT"), nullptr);
}

TEST_F(LayoutDocuments, WindowTakesStyleSizeAndCommonAttributes) {
  DocWindow w(
      "<window id='id_w' name='second' title='Caption' tip='tip' width='320' height='200' left='40' top='30' "
      "style='2248146944' style_ex='0' minWidth='300' minHeight='180' titleHeight='41' frame='POPLOG' "
      "frameCorner='10,10,10,10' roundcorner='1' topmost='1'/>",
      false);
  ASSERT_TRUE(w.created());
  CSkinWindowBase& win = w.window();
  // The style text reads through ParseInt as 0x86000000 and is applied to the HWND, without
  // WS_VISIBLE.
  EXPECT_EQ(win.style, 0x86000000u);
  LONG_PTR s = GetWindowLongPtrW(win.m_hWnd, GWL_STYLE);
  EXPECT_EQ(DWORD(s) & 0x86000000u, 0x86000000u);
  EXPECT_EQ(DWORD(s) & WS_VISIBLE, 0u) << "created hidden";
  RECT r;
  GetWindowRect(win.m_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_EQ(win.GetId(), L"id_w");
  EXPECT_EQ(win.GetName(), L"second");
  EXPECT_EQ(win.GetTitle(), L"Caption");
  wchar_t caption[64] = {};
  GetWindowTextW(win.m_hWnd, caption, 64);
  EXPECT_STREQ(caption, L"Caption");
  EXPECT_EQ(win.minWidth, 300);
  EXPECT_EQ(win.titleHeight, 41);
  EXPECT_NE(win.frameImage, nullptr);
  EXPECT_TRUE(win.frameCorner == (layout::Edges{10, 10, 10, 10}));
  EXPECT_EQ(win.roundCorner, 1);
  // The prompt window ignores topmost.
  EXPECT_EQ(win.styleEx & WS_EX_TOPMOST, 0u) << "topmost is read by the main window only";

  // The main window reads topmost but leaves roundCorner at 0 although the text gives 1.
  DocWindow top("<window width='300' height='200' style='2248146944' topmost='1' roundcorner='1'/>", true);
  ASSERT_TRUE(top.created());
  EXPECT_EQ(top.window().styleEx & WS_EX_TOPMOST, DWORD(WS_EX_TOPMOST));
  EXPECT_EQ(top.window().roundCorner, 0);

  // A prompt dialog keeps its own defaults only until the layout is read.
  CTransWindow fresh;
  // Defaults hold before any layout is read; WindowTakesStyleSize above shows the layout values
  // replacing them.
  EXPECT_EQ(fresh.minWidth, 307);
  EXPECT_EQ(fresh.minHeight, 451);
  EXPECT_EQ(fresh.titleHeight, 20);
}

// ---- geometry -----------------------------------------------------------------

TEST(ControlGeometry, RelayoutFollowsAlignmentAndStretch) {
  // Worked rules from the cases. Right alignment puts x at newW - specLeft, for example 652 - 46 =
  // 606 and 700 - 46 = 654, whatever left was before. Center puts x at (newW - width) / 2 with the
  // width before stretching, so (700 - 100) / 2 = 300 while fill grows the width by 60 to 160.
  // Scale gives width * newW / oldW, truncated: 100 * 960 / 640 = 150 and 100 * 301 / 300 = 100.
  // Fill adds the growth: 100 + 320 = 420.
  struct Case {
    const char* what;
    int xAlign, xStretch;
    int specLeft, left, width;
    int oldW, newW;
    int wantX, wantW;
  } cases[] = {
      {"right, measured from the right edge", 3, 0, 46, 0, 40, 652, 652, 606, 40},
      {"right, parent grows", 3, 0, 46, 594, 40, 640, 700, 654, 40},
      {"left stays", 1, 0, 20, 20, 40, 640, 700, 20, 40},
      {"top and bottom codes act as left", 2, 0, 20, 20, 40, 640, 700, 20, 40},
      {"center", 5, 0, 999, 0, 100, 640, 640, 270, 100},
      {"center uses the width before stretching", 5, 2, 0, 0, 100, 640, 700, 300, 160},
      {"scale", 1, 1, 0, 0, 100, 640, 960, 0, 150},
      {"fill", 1, 2, 0, 0, 100, 640, 960, 0, 420},
      {"scale truncates", 1, 1, 0, 0, 100, 300, 301, 0, 100},
  };
  for (const Case& c : cases) {
    // Each case uses a fresh control with no parent, so only its own fields and the sizes passed
    // to Relayout matter.
    CBaseElementCtl ctl(nullptr, true);
    ctl.xAlignment = c.xAlign;
    ctl.xStretch = c.xStretch;
    ctl.specLeft = c.specLeft;
    ctl.SetPosSize(c.left, 10, c.width, 20);
    ctl.Relayout(c.oldW, 100, c.newW, 100);
    EXPECT_EQ(ctl.left, c.wantX) << c.what;
    EXPECT_EQ(ctl.width, c.wantW) << c.what;
    EXPECT_EQ(ctl.top, 10) << c.what;
  }
  // Vertical codes: bottom measures from the bottom edge, fill keeps the gap.
  CBaseElementCtl v(nullptr, true);
  // Bottom alignment with specTop 30 in a parent 150 high gives top 150 - 30 = 120. Fill adds the
  // 50 of growth: 20 + 50 = 70.
  v.yAlignment = 4;
  v.yStretch = 2;
  v.specTop = 30;
  v.SetPosSize(0, 0, 10, 20);
  v.Relayout(100, 100, 100, 150);
  EXPECT_EQ(v.top, 120);
  EXPECT_EQ(v.height, 70);
}

TEST(ControlGeometry, HitTestIncludesRightAndBottomEdgesAndNeedsVisibleEnabled) {
  CBaseElementCtl ctl(nullptr, true);
  // The rect runs from 606 to 606 + 40 = 646, and both ends count as hits.
  ctl.SetPosSize(606, 6, 40, 40);
  EXPECT_TRUE(ctl.HitTest(646, 46));
  EXPECT_TRUE(ctl.HitTest(606, 6));
  EXPECT_FALSE(ctl.HitTest(647, 20));
  EXPECT_FALSE(ctl.HitTest(605, 20));
  // A disabled or hidden control misses even at a point inside its rect.
  ctl.SetEnabled(false);
  EXPECT_FALSE(ctl.HitTest(620, 20));
  ctl.SetEnabled(true);
  ctl.visible = false;
  EXPECT_FALSE(ctl.HitTest(620, 20));
}

TEST_F(LayoutDocuments, PanelsKeepChildrenInWindowCoordinatesThroughResizes) {
  DocWindow w(
      "<window width='652' height='412' style='2248146944'>"
      "<button id='close' left='46' top='6' width='40' height='40' xAlignment='right'/>"
      "<panel id='p' left='6' top='262' width='640' height='144' xStretch='fill'>"
      "<button id='centre' xAlignment='center' top='32' width='304' height='40'/>"
      "<link id='right' xAlignment='right' left='153' top='104' width='120' height='24'/>"
      "<panel id='inner' left='10' top='20' width='100' height='50'><static id='deep' left='5' top='6' "
      "width='10' height='10'/></panel>"
      "</panel></window>",
      true);
  ASSERT_TRUE(w.created());
  // Children are placed in window coordinates, offset by each enclosing panel's origin.
  auto rectOf = [&](const wchar_t* id) { return w.Find(id)->GetRect(); };
  EXPECT_EQ(rectOf(L"close").left, 606);
  // Centred in the 640-wide panel: 6 + (640 - 304) / 2 = 174. The right link sits at 6 + 640 - 153
  // = 493, and deep at 6 + 10 + 5 = 21.
  EXPECT_EQ(rectOf(L"centre").left, 6 + 168);
  EXPECT_EQ(rectOf(L"centre").top, 262 + 32);
  EXPECT_EQ(rectOf(L"right").left, 6 + 640 - 153);
  EXPECT_EQ(rectOf(L"deep").left, 6 + 10 + 5);
  EXPECT_EQ(rectOf(L"deep").top, 262 + 20 + 6);
  EXPECT_EQ(w.Find(L"deep")->GetSpecRect().left, 5) << "the layout position stays as read";

  // The window grows by 100: the fill panel grows, right and centre children follow.
  SetWindowPos(w.window().m_hWnd, nullptr, 0, 0, 752, 412, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // After the resize, close is at 752 - 46 = 706. The fill panel is 640 + 100 = 740 wide, right is
  // at 6 + 740 - 153 = 593, and centre is at 6 + (740 - 304) / 2 = 224.
  EXPECT_EQ(rectOf(L"close").left, 706);
  EXPECT_EQ(rectOf(L"p").right - rectOf(L"p").left, 740);
  EXPECT_EQ(rectOf(L"right").left, 6 + 740 - 153);
  EXPECT_EQ(rectOf(L"centre").left, 6 + (740 - 304) / 2);
  EXPECT_EQ(rectOf(L"deep").left, 21) << "a left-aligned panel inside keeps its place";
  // And back again.
  SetWindowPos(w.window().m_hWnd, nullptr, 0, 0, 652, 412, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Shrinking back restores the first positions exactly, because they are worked out again from
  // the read layout rather than built on the last move.
  EXPECT_EQ(rectOf(L"close").left, 606);
  EXPECT_EQ(rectOf(L"right").left, 493);
  EXPECT_EQ(rectOf(L"centre").left, 174);
}

TEST_F(LayoutDocuments, FindControlSearchesPanelsFirstAndIsCaseSensitive) {
  DocWindow w(
      "<window width='100' height='100' style='2248146944'><panel id='outer'><panel id='middle'><button id='target' left='1'/>"
      "</panel></panel><button id='target' left='2'/><button id='Other'/></window>",
      true);
  ASSERT_TRUE(w.created());
  CBaseElementCtl* found = w.Find(L"target");
  ASSERT_NE(found, nullptr);
  // The search goes depth first: the nested panels' target is found before the later sibling with
  // the same id.
  EXPECT_EQ(found->specLeft, 1) << "the panel is searched before later siblings";
  EXPECT_EQ(w.Find(L"other"), nullptr);
  EXPECT_NE(w.Find(L"Other"), nullptr);
  EXPECT_EQ(w.Find(L"nothing"), nullptr);
  EXPECT_EQ(w.Find(L"middle")->GetTypeName(), L"Panel");
}

// ---- the shipped layouts ------------------------------------------------------

struct ShippedLayout {
  // languageCode selects the layouts, and lang only labels failures. openurl, remind and cancal
  // may be nullptr, which skips their check; install is always checked.
  int languageCode;
  const char* lang;
  const wchar_t* install;
  const wchar_t* openurl;
  const wchar_t* remind;
  const wchar_t* cancal;
};

// The last row uses code 7, whose label and English titles expect it to fall back to the English
// layout.
const ShippedLayout kShipped[] = {
    {0, "zh", L"\x7ACB\x5373\x5B89\x88DD", L"\x300A\x7528\x6237\x670D\x52A1\x534F\x8BAE\x300B", L"\x63D0\x9192",
     L"\x53D6\x6D88"},
    {1, "en", L"Install", L"I have read and accept the Plovex License Agreement", L"Reminder", L"No"},
    {2, "kr", L"\xBC14\xB85C\xC124\xCE58", L"\x300A\xC11C\xBE44\xC2A4\xACC4\xC57D\x300B\xB3D9\xC758", L"\xC54C\xB9BC",
     L"\xCDE8\xC18C"},
    {3, "jp", L"\x30A4\x30F3\x30B9\x30C8\x30FC\x30EB", nullptr, L"\x3054\x6CE8\x610F", L"No"},
    {4, "vn", L"C\x00E0i \x0111\x1EB7t", nullptr, L"Nh\x1EAF" L"c nh\x1EDF", L"Kh\x00F4ng"},
    {5, "ru", L"Install", L"I have read and accept the Zel License Agreement",
     L"\x041D\x0430\x043F\x043E\x043C\x0438\x043D\x0430\x043D\x0438\x0435", L"\x041D\x0435\x0442"},
    {11, "th", L"\x0E15\x0E34\x0E14\x0E15\x0E31\x0E49\x0E07", nullptr, nullptr, nullptr},
    {13, "id", L"Instal", L"Saya telah membaca dan menerima Perjanjian Lisensi Plovex", L"Peringatan", L"Tidak"},
    {14, "tw", L"\x7ACB\x5373\x5B89\x88DD", L"\x300A\x7528\x6236\x670D\x52D9\x5354\x8B70\x300B", L"\x63D0\x9192",
     L"\x53D6\x6D88"},
    {7, "en (any other code)", L"Install", nullptr, L"Reminder", nullptr},
};

class ShippedLayouts : public UiTest, public testing::WithParamInterface<ShippedLayout> {};

TEST_P(ShippedLayouts, MainWindowHasEveryControlOfItsDesign) {
  const ShippedLayout& s = GetParam();
  // Code 5 has its own design: extra controls, no logo and a narrower close button.
  bool russian = s.languageCode == 5;
  TestMainWindow w;
  ASSERT_TRUE(w.CreateFromLayout(nullptr, MainWindowLayoutName(s.languageCode)));
  RECT r;
  GetWindowRect(w.m_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 652);
  EXPECT_EQ(r.bottom - r.top, 412);
  EXPECT_EQ(w.titleHeight, 246);
  EXPECT_NE(w.frameImage, nullptr);
  EXPECT_EQ(w.style, 0x86000000u);

  std::vector<const wchar_t*> ids = {
      L"id_close", L"id_btn_min", L"id_static_version", L"id_panel_main", L"id_install", L"id_checkbox",
      L"id_openurl", L"id_userinstall", L"id_btn_arrowdown", L"id_panel_userdef", L"id_install_custom",
      L"id_edit_installpath", L"id_static_patherror", L"id_btn_installdir", L"id_checkbox_custom",
      L"id_openurl_custom", L"id_userfold", L"id_btn_arrowup", L"id_panel_download", L"id_static_downing",
      L"id_static_installing", L"id_static_tryshutdown", L"id_progress_download", L"id_panel_complete",
      L"id_btn_usenow"};
  if (russian) {
    for (const wchar_t* id : {L"id_checkbox_savedata", L"id_checkbox_shortcut", L"id_checkbox_easymenu",
                              L"id_checkbox_autorun", L"id_static_downing_size", L"id_static_downladpoint_bg",
                              L"id_link_qq", L"id_link_multi"})
      ids.push_back(id);
    EXPECT_EQ(w.FindControl(L"id_static_logo"), nullptr);
  } else {
    ids.push_back(L"id_static_logo");
  }
  for (const wchar_t* id : ids) EXPECT_NE(w.FindControl(id), nullptr) << s.lang << ": " << layout::WideToUtf8(id);
  for (const wchar_t* panel : {L"id_panel_main", L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
    EXPECT_EQ(w.FindControl(panel)->GetTypeName(), L"Panel") << layout::WideToUtf8(panel);

  RECT close = w.FindControl(L"id_close")->GetRect();
  int caption = russian ? 32 : 40;
  // Right-aligned close: 652 - 6 - 40 = 606, or 652 - 6 - 32 = 614 for code 5.
  EXPECT_EQ(close.left, 652 - 6 - caption) << "right-aligned, 6 pixels from the edge";
  EXPECT_EQ(close.right - close.left, caption);
  RECT install = w.FindControl(L"id_install")->GetRect();
  // 6 + (640 - 304) / 2 = 174, as in the geometry test above.
  EXPECT_EQ(install.left, 174) << "centred in the 640-wide panel at x 6";
  EXPECT_EQ(install.top, 294);
  EXPECT_EQ(install.right - install.left, 304);
  RECT progress = w.FindControl(L"id_progress_download")->GetRect();
  EXPECT_EQ(progress.left, 22);
  EXPECT_EQ(progress.right - progress.left, 607);
  EXPECT_EQ(w.FindControl(L"id_progress_download")->IsLayered(), true) << "inherits its panel's flag";
  EXPECT_EQ(w.FindControl(L"id_btn_usenow")->GetRect().left, 180);
  EXPECT_EQ(w.FindControl(L"id_install")->GetTitle(), s.install);
  EXPECT_EQ(w.FindControl(L"id_install_custom")->GetTitle(), s.install);
  if (s.openurl) {
    EXPECT_EQ(w.FindControl(L"id_openurl")->GetTitle(), s.openurl);
  }
  EXPECT_EQ(w.FindControl(L"id_static_version")->GetTitle(), L"Plovex ");
}

TEST_P(ShippedLayouts, PromptDialogHasEveryControlOfItsDesign) {
  const ShippedLayout& s = GetParam();
  bool russian = s.languageCode == 5;
  CTransWindow w;
  ASSERT_TRUE(w.Create(nullptr, PromptDialogLayoutName(s.languageCode)));
  RECT r;
  GetWindowRect(w.m_hWnd, &r);
  EXPECT_EQ(r.right - r.left, 492);
  // The code 5 dialog is shorter and has three more controls.
  EXPECT_EQ(r.bottom - r.top, russian ? 196 : 244);
  EXPECT_EQ(w.titleHeight, 41);
  EXPECT_TRUE(w.center);
  std::vector<const wchar_t*> ids = {L"id_btn_close", L"id_static_remind", L"id_panel_quit", L"id_static_tip1",
                                     L"id_btn_ok",    L"id_btn_cancal",    L"id_static_tip2", L"id_btn_quit",
                                     L"id_btn_later", L"id_btn_reboot"};
  if (russian)
    for (const wchar_t* id : {L"id_static_logo", L"id_btn_backup", L"id_btn_goon"}) ids.push_back(id);
  for (const wchar_t* id : ids) EXPECT_NE(w.FindControl(id), nullptr) << s.lang << ": " << layout::WideToUtf8(id);
  // Close at 492 - 46 = 446, the right-alignment rule with specLeft 46.
  EXPECT_EQ(w.FindControl(L"id_btn_close")->GetRect().left, 492 - 46);
  EXPECT_EQ(w.FindControl(L"id_btn_ok")->GetRect().left, 6 + 256);
  if (s.remind) {
    EXPECT_EQ(w.FindControl(L"id_static_remind")->GetTitle(), s.remind);
  }
  if (s.cancal) {
    EXPECT_EQ(w.FindControl(L"id_btn_cancal")->GetTitle(), s.cancal);
  }
}

// Runs both ShippedLayouts tests once for each row of kShipped.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, ShippedLayouts, testing::ValuesIn(kShipped));

// The linker orders resource names by its own rule; the system's lookup is
// a binary search by upper-case code units. Every name of every type must
// be found again (names that differ first at "_" against a letter can get
// lost).
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  // Only string names are collected; integer ids are skipped. Returning TRUE keeps the enumeration
  // going.
  if (!IS_INTRESOURCE(name)) reinterpret_cast<std::vector<std::wstring>*>(out)->push_back(name);
  return TRUE;
}

TEST(Resources, EveryNamedResourceIsFoundByTheSystemLookup) {
  const wchar_t* const types[] = {L"XML", MAKEINTRESOURCEW(kSkinImageType)};
  for (const wchar_t* type : types) {
    std::vector<std::wstring> names;
    EnumResourceNamesW(GetModuleHandleW(nullptr), type, CollectName, reinterpret_cast<LONG_PTR>(&names));
    // At least 18 names of each type are expected.
    EXPECT_GE(names.size(), 18u);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_NE(FindResourceW(GetModuleHandleW(nullptr), names[i].c_str(), type), nullptr)
          << layout::WideToUtf8(names[i]);
      if (i > 0) {
        // Strictly increasing by std::wstring comparison, so the enumeration also holds no
        // duplicate name.
        EXPECT_LT(names[i - 1], names[i]) << "ordered by code unit";
      }
    }
  }
}

// Every picture a shipped layout names exists as a PNG resource with alpha.
TEST_F(LayoutDocuments, EveryImageTheLayoutsNameIsInTheSkin) {
  // Attributes whose values name skin images; an empty value is ignored.
  const char* imageAttributes[] = {"frame", "frameBack", "logo", "image", "icon", "smallicon", "background",
                                   "progress", "normalBack", "hoverBack"};
  // A set, so an image shared by several languages or layouts is loaded and checked once.
  std::set<std::wstring> names;
  for (const ShippedLayout& s : kShipped) {
    for (const std::wstring& layoutName : {MainWindowLayoutName(s.languageCode), PromptDialogLayoutName(s.languageCode)}) {
      CXmlHelper xml;
      ASSERT_TRUE(xml.LoadFromResource(GetModuleHandleW(nullptr), layoutName.c_str(), L"xml"))
          << layout::WideToUtf8(layoutName) << " parses without error";
      // An explicit stack visits every element below the root, panels included, in any order.
      std::vector<TiXmlElement*> stack = {xml.GetRootElement()};
      while (!stack.empty()) {
        TiXmlElement* e = stack.back();
        stack.pop_back();
        for (const char* a : imageAttributes)
          if (e->Attribute(a) && *e->Attribute(a)) names.insert(layout::Utf8ToWide(e->Attribute(a)));
        for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
      }
    }
  }
  EXPECT_GE(names.size(), 18u);
  for (const std::wstring& name : names) {
    HBITMAP bmp = GDIResource().LoadImageResource(GetModuleHandleW(nullptr), name.c_str(), kSkinImageType);
    ASSERT_NE(bmp, nullptr) << layout::WideToUtf8(name);
    BITMAP info = {};
    GetObjectW(bmp, sizeof(info), &info);
    // 32 bits per pixel is required, which leaves room for the alpha channel.
    EXPECT_EQ(info.bmBitsPixel, 32) << layout::WideToUtf8(name);
  }
  // These banner names are checked as well, because they are not taken from the attribute walk
  // above.
  for (const wchar_t* banner : {L"APP", L"APP1", L"APP2", L"APP3"})
    EXPECT_NE(GDIResource().LoadImageResource(GetModuleHandleW(nullptr), banner, kSkinImageType), nullptr);
}

}  // namespace
