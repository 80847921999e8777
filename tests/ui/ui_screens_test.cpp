// Renders every language's screens as the install flow shows them (main,
// custom, download with its figures, installing, complete, and the prompt
// dialog of each kind with a message of the language's table) to PNG files
// under BUILD/screens/<language>/, for a person to look over (scripts/screens
// puts each language on one contact sheet). Checks that each picture is
// drawn and that the download figures are written on the panel.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>
#include <map>
#include <string>

#include "app/global.h"
#include "installer/window/download_figures.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/base_element.h"
#include "ui/display_dpi.h"
#include "ui/button_ctl.h"
#include "ui/layout_names.h"
#include "ui/prompt_dialog.h"
#include "ui/static_ctl.h"
#include "ui/trans_window_ex.h"

// Each entry of uitest::kTestLanguages runs one parameterised test. SetUp points the globals at
// that language and its prompt table, and the test switches panels and status texts of one main
// window to stand for each install stage. Save runs pending work, renders the window and writes a
// PNG into the language's folder. The download stage is filled from a CDownloadFigures fed a
// simulated transfer, and InkedPixels then checks its three labels. TearDown restores the saved
// globals and clears the scale override, so no language's settings reach the next.
UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

// Main window whose OnAppeared only raises a flag, which the test polls with RunUntil before
// touching any control.
class ScreenMainWindow : public CTransWindowEx<ScreenMainWindow> {
 public:
  void OnAppeared() override { appeared = true; }
  bool appeared = false;
};

// Pixels of a rectangle that stand out from its most common colour.
int InkedPixels(const CDibSurface& s, const RECT& r) {
  // First pass: a histogram of colours keyed by packed 24-bit RGB, with red in bits 16 to 23 and
  // alpha ignored; the most frequent key is taken as the background.
  std::map<unsigned, int> counts;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uitest::Pixel p = uitest::At(s, x, y);
      ++counts[unsigned(p.r) << 16 | unsigned(p.g) << 8 | unsigned(p.b)];
    }
  unsigned background = 0;
  int most = -1;
  // Strict > keeps the first of equally common colours, which is the lowest key in map order. An
  // empty rectangle leaves background at 0 and the result at 0.
  for (const auto& c : counts)
    if (c.second > most) most = c.second, background = c.first;
  int inked = 0;
  // Second pass: a pixel is ink when its summed channel distance from the background exceeds 90.
  // Against (40,40,40), a pixel of (80,80,80) scores 120 and counts, while (60,60,60) scores 60
  // and does not.
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      uitest::Pixel p = uitest::At(s, x, y);
      inked += abs(p.r - int(background >> 16)) + abs(p.g - int(background >> 8 & 255)) +
                   abs(p.b - int(background & 255)) > 90;
    }
  return inked;
}

class Screens : public uitest::UiTest, public testing::WithParamInterface<uitest::TestLanguage> {
 protected:
  void SetUp() override {
    // A copy of the whole global state, put back in TearDown, because SetUp overwrites the
    // language, the prompts and possibly the scale.
    saved_ = Global();
    // make screens SCALE=150 renders at that display scale.
    if (const char* scale = getenv("PLOVEX_SCREENS_SCALE")) OverrideDpi(atoi(scale) * kLayoutDpi / 100);
    Global().languageCode = GetParam().code;
    Global().prompts = uitest::ReadPromptTable(GetParam().promptTable);
    // The folder takes the first two characters of the parameter's name, so every name needs at
    // least two; the result of CreateDirectoryW is not checked.
    folder_ = uitest::BuildPath(L"screens") + L"\\" + std::wstring(GetParam().name, GetParam().name + 2);
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    OverrideDpi(0);
    Global() = saved_;
  }

  void Save(CSkinWindowBase& w, const std::wstring& name, CDibSurface* picture) {
    uitest::RunPending();
    // An ASSERT here only leaves this helper, which is why every caller wraps Save in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(w.RenderTo(*picture));
    ASSERT_TRUE(uitest::SavePng(*picture, folder_ + L"\\" + name + L".png")) << uitest::DistinctColours(*picture);
    EXPECT_GT(uitest::DistinctColours(*picture), 50) << "more than a flat fill";
  }

  CGlobal saved_;
  std::wstring folder_;
};

// One stage's panel shown, the others hidden, as the install flow does.
void ShowPanel(ScreenMainWindow& w, const wchar_t* panel) {
  // Only the named panel becomes visible, and a name outside these four hides them all. All four
  // must exist, because FindControl's result is used without a check.
  for (const wchar_t* p : {L"id_panel_main", L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
    w.FindControl(p)->SetVisible(wcscmp(p, panel) == 0);
}

void ShowOnly(ScreenMainWindow& w, std::initializer_list<const wchar_t*> shown) {
  // An empty list hides all seven status texts, and any id missing from a language's layout is
  // skipped.
  for (const wchar_t* id : {L"id_static_downing", L"id_static_installing", L"id_static_tryshutdown",
                            L"id_static_downing_size", L"id_static_downing_speed", L"id_static_downing_time",
                            L"id_static_patherror"})
    if (CBaseElementCtl* c = w.FindControl(id)) {
      bool on = false;
      for (const wchar_t* s : shown) on = on || wcscmp(s, id) == 0;
      c->SetVisible(on);
    }
}

TEST_P(Screens, MainWindowStagesAndPrompts) {
  const PromptTexts& prompts = Global().prompts;
  ScreenMainWindow w;
  ASSERT_NE(w.Create(nullptr, MainWindowLayoutName(GetParam().code)), nullptr);
  ASSERT_TRUE(RunUntil([&] { return w.appeared; }));
  // A box is ticked only where the id exists and is a CCheckBoxCtl.
  for (const wchar_t* id : {L"id_checkbox", L"id_checkbox_custom"})
    if (auto* box = dynamic_cast<CCheckBoxCtl*>(w.FindControl(id))) box->SetChecked(true);

  CDibSurface picture;
  ShowPanel(w, L"id_panel_main");
  ShowOnly(w, {});
  ASSERT_NO_FATAL_FAILURE(Save(w, L"1_main", &picture));

  ShowPanel(w, L"id_panel_userdef");
  ShowOnly(w, {L"id_static_patherror"});
  w.FindControl(L"id_edit_installpath")->SetTitle(L"C:\\Program Files\\Plovex");
  // The custom panel uses the taller 652 x 516 window, converted with ToDevice so the size matches
  // a scaled render.
  SetWindowPos(w.m_hWnd, nullptr, 0, 0, w.ToDevice(652), w.ToDevice(516), SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_NO_FATAL_FAILURE(Save(w, L"2_custom", &picture));
  SetWindowPos(w.m_hWnd, nullptr, 0, 0, w.ToDevice(652), w.ToDevice(412), SWP_NOMOVE | SWP_NOZORDER);

  // Downloading a 512 MiB package at 2.5 MiB/s for six seconds.
  CDownloadFigures figures;
  // After six updates, 6 x 2621440 bytes (5 << 19, 2.5 MiB) have arrived at 6000: 15 MiB of the
  // 536870912-byte total.
  figures.Start(512ull << 20, 0);
  for (int i = 1; i <= 6; ++i) figures.Update(uint64_t(i) * (5ull << 19), i * 1000);
  DownloadWords words = DownloadWords::FromPrompts(prompts);
  ShowPanel(w, L"id_panel_download");
  ShowOnly(w, {L"id_static_downing", L"id_static_downing_size", L"id_static_downing_speed",
               L"id_static_downing_time"});
  w.FindControl(L"id_static_downing_size")->SetTitle(figures.SizeText());
  w.FindControl(L"id_static_downing_speed")->SetTitle(figures.SpeedText(words));
  w.FindControl(L"id_static_downing_time")->SetTitle(figures.RemainingText(words));
  auto* bar = dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download"));
  ASSERT_NE(bar, nullptr);
  // The bar shows 0.8 of the received fraction: 0.8 x 15/512 is about 0.023.
  bar->SetProgress(0.8f * float(figures.Received()) / float(figures.Total()));
  ASSERT_NO_FATAL_FAILURE(Save(w, L"3_download", &picture));
  for (const wchar_t* id : {L"id_static_downing_size", L"id_static_downing_speed", L"id_static_downing_time"}) {
    CBaseElementCtl* c = w.FindControl(id);
    EXPECT_FALSE(c->GetTitle().empty());
    RECT cr = c->GetRect();
    // GetRect is in layout units, and ToDevice maps it into the picture's pixels so a scaled run
    // samples the label's real area.
    cr = RECT{w.ToDevice(cr.left), w.ToDevice(cr.top), w.ToDevice(cr.right), w.ToDevice(cr.bottom)};
    EXPECT_GT(InkedPixels(picture, cr), 30) << "the figure is written: " << std::string(id, id + wcslen(id));
  }

  // The installing stage keeps the download panel with only the installing text shown and the bar
  // at 0.85.
  ShowOnly(w, {L"id_static_installing"});
  bar->SetProgress(0.85f);
  ASSERT_NO_FATAL_FAILURE(Save(w, L"4_installing", &picture));

  ShowPanel(w, L"id_panel_complete");
  ASSERT_NO_FATAL_FAILURE(Save(w, L"5_complete", &picture));
  w.FindControl(L"id_close")->SetOnClick(HandlerRecord(std::function<int()>([] { return 0; })));

  // The prompt dialog of each kind, with a message it shows in that kind.
  struct Prompt {
    int kind;
    const wchar_t* key;
    const wchar_t* file;
  } kinds[] = {{kPromptQuestion, L"Downloading", L"6_prompt_question"},
               {kPromptNotice, L"Fat", L"7_prompt_notice"},
               {kPromptContinue, L"Installed", L"8_prompt_continue"},
               {kPromptRestart, L"Reboot", L"9_prompt_restart"}};
  // Each kind gets a new CUIUpDate whose kind is set before Create. The question kind takes its
  // message through SetMessageFirst, and every other kind through SetMessage.
  for (const Prompt& p : kinds) {
    CUIUpDate dialog;
    dialog.kind = p.kind;
    ASSERT_TRUE(dialog.Create(nullptr));
    if (p.kind == kPromptQuestion)
      dialog.SetMessageFirst(prompts.Get(p.key));
    else
      dialog.SetMessage(prompts.Get(p.key));
    // SW_SHOWNA shows the dialog without activating it.
    ShowWindow(dialog.m_hWnd, SW_SHOWNA);
    CDibSurface shot;
    ASSERT_NO_FATAL_FAILURE(Save(dialog, p.file, &shot));
  }
}

// One instance per language, named after its name field, which therefore has to be a valid test
// name.
INSTANTIATE_TEST_SUITE_P(AllLanguages, Screens, testing::ValuesIn(uitest::kTestLanguages),
                         [](const testing::TestParamInfo<uitest::TestLanguage>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
