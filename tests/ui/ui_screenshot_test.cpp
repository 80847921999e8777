// Renders the main window in its four stages and the prompt dialog of several
// kinds and languages to PNG files under BUILD/screenshots: the window's own
// layered picture (with alpha) and what the test display shows. Each file is
// checked for its size and for content.
#include <gtest/gtest.h>
#include <string>
#include "app/global.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/base_element.h"
#include "ui/button_ctl.h"
#include "ui/layout_names.h"
#include "ui/prompt_dialog.h"
#include "ui/edit_ctl.h"
#include "ui/key_edit_ctl.h"
#include "ui/static_ctl.h"
#include "ui/tab_list_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"
#include "ui/tree_ctl.h"
#include "ui/xml_helper.h"

// Save renders a window at the layout's own pixel size and writes two PNGs, the layered picture
// and a capture of the display, then reads each file back to compare its width and height. The
// picture must also be at least 95 % opaque, and both must show more than 50 colours. The tests
// then probe fixed areas with Inked to confirm that a text, a bar's end or a message was drawn,
// using coordinates taken from the layouts. The globals are changed directly, and the prompt test
// resets them itself at its end.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// OnAppeared raises a flag that RunUntil waits for before the test touches controls.
class ShotMainWindow : public CTransWindowEx<ShotMainWindow> {
 public:
  void OnAppeared() override { appeared = true; }
  bool appeared = false;
};

// A language code paired with the base name of the PNG file to write.
struct Shot {
  int languageCode;
  const wchar_t* file;
};

class Screenshots : public uitest::UiTest {
 protected:
  // The saved file exists, has the window's size, and is not blank.
  void CheckPicture(const std::wstring& path, int w, int h) {
    int pw = 0, ph = 0;
    // PngSize reads the dimensions back from the saved file, so a picture at any other size fails
    // here.
    ASSERT_TRUE(uitest::PngSize(path, &pw, &ph));
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
  }
  void CheckNotBlank(const CDibSurface& s, int minOpaquePercent) {
    EXPECT_GT(uitest::DistinctColours(s), 50) << "more than a flat fill";
    // The opaque share is in whole percent and floored by integer division. A 652 x 412 picture
    // has 268624 pixels, so 95 % needs at least 255193 opaque ones.
    EXPECT_GE(uitest::OpaquePixels(s) * 100 / (s.width() * s.height()), minOpaquePercent);
  }
  // Saves the window's picture and the display's, checks both.
  void Save(CSkinWindowBase& w, const std::wstring& name, int width, int height, CDibSurface* picture) {
    std::wstring folder = uitest::BuildPath(L"screenshots");
    ASSERT_TRUE(w.RenderTo(*picture));
    std::wstring file = folder + L"\\" + name + L".png";
    ASSERT_TRUE(uitest::SavePng(*picture, file));
    CheckPicture(file, width, height);
    // Only the rendered picture has to meet the opacity floor; the display capture is checked for
    // size and colour count alone.
    CheckNotBlank(*picture, 95);

    CDibSurface screen;
    ASSERT_TRUE(uitest::CaptureScreen(w.m_hWnd, screen));
    std::wstring screenFile = folder + L"\\" + name + L"_screen.png";
    ASSERT_TRUE(uitest::SavePng(screen, screenFile));
    CheckPicture(screenFile, width, height);
    EXPECT_GT(uitest::DistinctColours(screen), 50) << "the display shows the window";
  }
  // Pixels that differ between two areas of a picture: text or bar drawn
  // over the background.
  int Inked(const CDibSurface& s, const RECT& r, const uitest::Pixel& background) {
    // Each pixel is compared with the one supplied background colour, and a summed RGB distance
    // above 90 counts as ink; alpha is ignored.
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        uitest::Pixel p = uitest::At(s, x, y);
        n += abs(p.r - background.r) + abs(p.g - background.g) + abs(p.b - background.b) > 90;
      }
    return n;
  }
};

// Shows one stage's panel and hides the others, as the install flow does.
void ShowStage(ShotMainWindow& w, const wchar_t* panel) {
  for (const wchar_t* p : {L"id_panel_main", L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
    w.FindControl(p)->SetVisible(wcscmp(p, panel) == 0);
  // Every stage also ticks both checkboxes where present and invalidates them, so the ticks are
  // repainted.
  for (const wchar_t* id : {L"id_checkbox", L"id_checkbox_custom"})
    if (auto* box = dynamic_cast<CCheckBoxCtl*>(w.FindControl(id))) {
      box->SetChecked(true);
      box->Invalidate(true);
    }
}

TEST_F(Screenshots, MainWindowInTheChoosingStageOfEachLanguage) {
  // Codes 1, 0, 3 and 5 go with the en, zh, jp and ru file names; each gets a new window, expected
  // at 652 x 412.
  for (const Shot& shot : {Shot{1, L"main_en"}, Shot{0, L"main_zh"}, Shot{3, L"main_jp"}, Shot{5, L"main_ru"}}) {
    ShotMainWindow w;
    ASSERT_NE(w.Create(nullptr, MainWindowLayoutName(shot.languageCode)), nullptr);
    ASSERT_TRUE(RunUntil([&] { return w.appeared; }));
    ShowStage(w, L"id_panel_main");
    uitest::RunPending();
    CDibSurface picture;
    ASSERT_NO_FATAL_FAILURE(Save(w, shot.file, 652, 412, &picture));
  }
}

TEST_F(Screenshots, MainWindowStages) {
  for (const Shot& shot : {Shot{1, L"en"}, Shot{3, L"jp"}}) {
    std::wstring lang = shot.file;
    ShotMainWindow w;
    ASSERT_NE(w.Create(nullptr, MainWindowLayoutName(shot.languageCode)), nullptr);
    ASSERT_TRUE(RunUntil([&] { return w.appeared; }));

    // Custom: the window grows to 652 x 516 for the folder panel.
    ShowStage(w, L"id_panel_userdef");
    // The path error text is hidden, so the field shows only the sample folder.
    w.FindControl(L"id_static_patherror")->SetVisible(false);
    w.FindControl(L"id_edit_installpath")->SetTitle(L"C:\\Program Files\\Plovex");
    // Sizes here are raw pixels with no ToDevice, so the PNGs must come out at exactly 652 x 516.
    SetWindowPos(w.m_hWnd, nullptr, 0, 0, 652, 516, SWP_NOMOVE | SWP_NOZORDER);
    uitest::RunPending();
    CDibSurface custom;
    ASSERT_NO_FATAL_FAILURE(Save(w, L"custom_" + lang, 652, 516, &custom));
    RECT field = w.FindControl(L"id_edit_installpath")->GetRect();
    // The background is sampled 3 pixels in from the field's right edge and 16 down, so the folder
    // text must not reach that point. More than 40 pixels of the field must differ from it.
    EXPECT_GT(Inked(custom, field, uitest::At(custom, field.right - 3, field.top + 16)), 40) << "the folder is shown";

    // Download: the downloading text and the bar at 40 %.
    SetWindowPos(w.m_hWnd, nullptr, 0, 0, 652, 412, SWP_NOMOVE | SWP_NOZORDER);
    ShowStage(w, L"id_panel_download");
    // Of the status texts, only the downloading text stays visible; the installing, shutdown and
    // size labels are hidden where they exist.
    for (const wchar_t* id : {L"id_static_installing", L"id_static_tryshutdown", L"id_static_downing_size"})
      if (CBaseElementCtl* c = w.FindControl(id)) c->SetVisible(false);
    auto* bar = dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"));
    ASSERT_NE(bar, nullptr);
    bar->SetProgress(0.4f);
    uitest::RunPending();
    CDibSurface download;
    ASSERT_NO_FATAL_FAILURE(Save(w, L"download_" + lang, 652, 412, &download));
    RECT br = bar->GetRect();
    // The bar's full width is taken as 607, so 40 % ends at left + int(242.8) = left + 242.
    int end = br.left + int(607 * 0.4f);
    // Pixels are sampled 4 to either side of that end, on row top + 4. Their summed channel
    // difference must exceed 60 for the filled and empty parts to count as different.
    uitest::Pixel filled = uitest::At(download, end - 4, br.top + 4), empty = uitest::At(download, end + 4, br.top + 4);
    EXPECT_GT(abs(filled.r - empty.r) + abs(filled.g - empty.g) + abs(filled.b - empty.b), 60)
        << "the bar ends at 40 %";
    // The percentage text is looked for in x 595 to 650 and 20 to 44 below the bar's top. The
    // background sample is taken at x 600, 60 below the top, and more than 20 ink pixels are
    // needed.
    RECT percent = {607 - 12, br.top + 20, 607 + 43, br.top + 44};
    EXPECT_GT(Inked(download, percent, uitest::At(download, 600, br.top + 60)), 20) << "40.0% is written";

    // Complete: the Start button.
    ShowStage(w, L"id_panel_complete");
    uitest::RunPending();
    CDibSurface complete;
    ASSERT_NO_FATAL_FAILURE(Save(w, L"complete_" + lang, 652, 412, &complete));
    // The close button is given a handler that only returns 0.
    w.FindControl(L"id_close")->SetOnClick(HandlerRecord(std::function<int()>([] { return 0; })));
  }
}

// A long Japanese prompt (the FAT32 warning), written with escapes.
const wchar_t kJapaneseFat[] =
    L"\x9078\x629E\x3057\x305F\x30A4\x30F3\x30B9\x30C8\x30FC\x30EB\x5148\x306E\x30D5\x30A1\x30A4"
    L"\x30EB\x30B7\x30B9\x30C6\x30E0\x306F FAT32 \x3067\x3059\x3002" L"FAT32 \x3067\x306F 1 \x3064\x306E"
    L"\x30D5\x30A1\x30A4\x30EB\x306E\x6700\x5927\x30B5\x30A4\x30BA\x304C 4G \x306B\x5236\x9650\x3055"
    L"\x308C\x3066\x3044\x308B\x305F\x3081\x3001\x30A8\x30E9\x30FC\x304C\x767A\x751F\x3059\x308B"
    L"\x53EF\x80FD\x6027\x304C\x3042\x308A\x307E\x3059\x3002\x30D5\x30A1\x30A4\x30EB\x30B7\x30B9"
    L"\x30C6\x30E0\x3092 NTFS \x306B\x5909\x66F4\x3059\x308B\x3053\x3068\x3092\x304A\x52E7\x3081"
    L"\x3057\x307E\x3059\x3002";

TEST_F(Screenshots, PromptDialogs) {
  // The longest texts of the prompt table.
  Global().prompts.byKey[L"Fat"] =
      L"The file system of the selected destination directory is FAT32, under which the maximum size of a single "
      L"file is limited to 4G. Running under this setting may cause App Player system error. It is suggested that "
      L"you change the file format to NTFS.";
  // text holds either a prompt key or literal text; when both lookups come out empty, no message
  // setter is called.
  struct Prompt {
    int languageCode;
    int kind;
    const wchar_t* text;
    const wchar_t* file;
  } prompts[] = {
      {1, kPromptQuestion, L"", L"prompt_en"},
      {1, kPromptNotice, L"Fat", L"prompt_en_notice"},
      {1, kPromptRestart, L"Installation finished. Restart your computer to continue.", L"prompt_en_restart"},
      {3, kPromptQuestion, L"", L"prompt_jp"},
      {3, kPromptNotice, L"FatJp", L"prompt_jp_notice"},
      {0, kPromptQuestion, L"", L"prompt_zh"},
      {5, kPromptContinue, L"", L"prompt_ru"},
  };
  // The key only has to exist before the loop reads it, because the array holds key names, not
  // texts.
  Global().prompts.byKey[L"FatJp"] = kJapaneseFat;
  for (const Prompt& p : prompts) {
    // The language is set before Create, so the dialog is created with that language in effect.
    Global().languageCode = p.languageCode;
    CUIUpDate dialog;
    dialog.kind = p.kind;
    ASSERT_TRUE(dialog.Create(nullptr));
    // When Get gives an empty string, the entry's own text is used, as for the restart line.
    std::wstring text = Global().prompts.Get(p.text);
    if (text.empty()) text = p.text;
    if (!text.empty()) {
      if (p.kind == kPromptQuestion)
        dialog.SetMessageFirst(text);
      else
        dialog.SetMessage(text);
    }
    ShowWindow(dialog.m_hWnd, SW_SHOWNA);
    uitest::RunPending();
    RECT r = {};
    // The dialog's window rectangle gives the size that both PNGs must have.
    GetWindowRect(dialog.m_hWnd, &r);
    CDibSurface picture;
    ASSERT_NO_FATAL_FAILURE(Save(dialog, p.file, r.right - r.left, r.bottom - r.top, &picture));
    // The message is drawn in its place.
    CBaseElementCtl* tip = dialog.FindControl(p.kind == kPromptQuestion ? L"id_static_tip1" : L"id_static_tip2");
    if (!tip->GetTitle().empty()) {
      RECT tr = tip->GetRect();
      EXPECT_GT(Inked(picture, tr, uitest::At(picture, tr.right - 1, tr.bottom - 1)), 40) << p.file;
    }
  }
  // This resets what the test changed: the language goes back to 0 and every prompt key is
  // removed, not only the two added here.
  Global().languageCode = 0;
  Global().prompts.byKey.clear();
}

// Every kind a layout can hold, in one skinned window with our skin.
TEST_F(Screenshots, ControlKindsGallery) {
  // An inline layout with one element of each kind, plus the two skinned fields outside the panel.
  CXmlHelper xml;
  xml.LoadFromText(
      "<window width='652' height='412' style='2248146944' titleHeight='41' frame='ABOUTDIALOG' "
      "frameCorner='10,10,10,10' title='Control kinds'>"
      "<tablist id='tabs' left='20' top='48' width='400' height='32'>"
      "<tab id='tab_general' left='0' top='0' width='96' height='32' image='DLG_BTN_NORMAL' title='General' "
      "textcolor='212,213,215' hovercolor='255,255,255' downcolor='255,255,255'/>"
      "<tab id='tab_network' left='104' top='0' width='96' height='32' image='DLG_BTN_NORMAL' title='Network' "
      "textcolor='212,213,215' hovercolor='255,255,255' downcolor='255,255,255'/>"
      "<tab id='tab_about' left='208' top='0' width='96' height='32' image='DLG_BTN_NORMAL' title='About' "
      "textcolor='212,213,215' hovercolor='255,255,255' downcolor='255,255,255'/></tablist>"
      "<panel id='body' left='20' top='92' width='400' height='300'>"
      "<radiobutton id='fast' left='0' top='0' width='120' height='24' image='RADIO' title='Fast'/>"
      "<radiobutton id='safe' left='130' top='0' width='120' height='24' image='RADIO' title='Safe'/>"
      "<checkbox id='agree' left='260' top='0' width='130' height='24' image='CHECKBOX' title='Agree' "
      "textcolor='189,189,190'/>"
      "<numedit id='count' left='0' top='36' width='120' height='32' frame='DLG_FIELD'/>"
      "<hotkey id='keys' left='130' top='36' width='150' height='32' frame='DLG_FIELD'/>"
      "<clrmembutton id='memory' left='290' top='36' width='100' height='32' image='DLG_BTN_PRIMARY' "
      "title='Memory' textcolor='255,255,255'/>"
      "<simedit id='search' left='0' top='80' width='390' height='32'/>"
      "<goroundstatic id='spin' left='0' top='124' width='200' height='24' title='Frame strip text' "
      "color='212,213,215'/>"
      "<link id='site' left='210' top='124' width='180' height='24' title='Visit the site' linkcolor='153,153,153' "
      "hovercolor='255,255,255' url='https://www.plovex.example.com/'/>"
      "<progress id='bar' left='0' top='164' width='390' height='8' progress='PROGRESS' progress_width='390'/>"
      "</panel>"
      "<layedit id='folder' left='20' top='340' width='400' height='32' image='DLG_INPUT' textcolor='204,204,204' "
      "hovertext='204,204,204' downtext='255,255,255'/>"
      "<tree id='tree' left='440' top='48' width='190' height='324'/>"
      "</window>");
  CTransWindow w;
  // Each dynamic_cast result below is used without a check, so each id must yield exactly that
  // kind from this layout.
  ASSERT_TRUE(w.CreateFromElement(nullptr, xml.GetRootElement()));
  dynamic_cast<CTabListCtl*>(w.FindControl(L"tabs"))->SelectTab(L"tab_network");
  dynamic_cast<CRadioButtonCtl*>(w.FindControl(L"fast"))->SetSelected(true);
  dynamic_cast<CCheckBoxCtl*>(w.FindControl(L"agree"))->SetChecked(true);
  auto* count = dynamic_cast<CDUINumEdit*>(w.FindControl(L"count"));
  // The number edit's text and the hotkey's Ctrl+Shift+S are set through their fields directly.
  count->numberText = L"1024.5";
  auto* keys = dynamic_cast<CHotkeyCtl*>(w.FindControl(L"keys"));
  keys->ctrl = keys->shift = true;
  keys->keyCode = 'S';
  w.FindControl(L"search")->SetTitle(L"plovex games");
  dynamic_cast<CProgressCtl*>(w.FindControl(L"bar"))->SetProgress(0.65f);
  w.FindControl(L"folder")->SetTitle(L"D:\\Games\\Plovex");
  auto* tree = dynamic_cast<CTreeCtl*>(w.FindControl(L"tree"));
  tree->AddItem(L"Library");
  // Apps gets two children and is expanded, so the tree shows a nested level between Library and
  // Settings.
  CTreeItemCtl* apps = tree->AddItem(L"Apps");
  tree->AddItem(L"Browser", apps);
  tree->AddItem(L"Notes", apps);
  tree->SetExpanded(apps, true);
  tree->AddItem(L"Settings");
  ShowWindow(w.m_hWnd, SW_SHOWNA);
  uitest::RunPending();
  CDibSurface picture;
  ASSERT_NO_FATAL_FAILURE(Save(w, L"kinds", 652, 412, &picture));
  // Texts of the kinds drawn with the layered flag cleared are drawn too,
  // not punched through the window.
  for (const wchar_t* id : {L"fast", L"tab_network"}) {
    // The radio button is found by its id, and the tab through Tab(1) of the tab list, which
    // stands for tab_network here.
    CBaseElementCtl* c = id == std::wstring(L"fast") ? w.FindControl(id)
                                                      : dynamic_cast<CTabListCtl*>(w.FindControl(L"tabs"))->Tab(1);
    RECT r = c->GetRect();
    int holes = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) holes += uitest::At(picture, x, y).a < 250;
    EXPECT_EQ(holes, 0) << "no transparent text";
  }
}

}  // namespace
