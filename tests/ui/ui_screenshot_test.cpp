// Renders the main window (choosing stage) and the prompt dialog of several
// languages to PNG files under BUILD/screenshots: the window's own layered
// picture (with alpha) and what the test display shows.
#include <gtest/gtest.h>
#include <string>
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/base_element.h"
#include "ui/layout_names.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"

UI_TEST_ENVIRONMENT();

namespace {

using uitest::RunUntil;

class ShotMainWindow : public CTransWindowEx<ShotMainWindow> {
 public:
  void OnAppeared() override { appeared = true; }
  bool appeared = false;
};

struct Shot {
  int languageCode;
  const wchar_t* file;
};

class Screenshots : public uitest::UiTest, public testing::WithParamInterface<Shot> {
 protected:
  // The saved file exists, has the window's size, and is not blank.
  void CheckPicture(const std::wstring& path, int w, int h) {
    int pw = 0, ph = 0;
    ASSERT_TRUE(uitest::PngSize(path, &pw, &ph));
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
  }
  void CheckNotBlank(const CDibSurface& s, int minOpaquePercent) {
    EXPECT_GT(uitest::DistinctColours(s), 50) << "more than a flat fill";
    EXPECT_GE(uitest::OpaquePixels(s) * 100 / (s.width() * s.height()), minOpaquePercent);
  }
};

TEST_P(Screenshots, MainWindowInTheChoosingStage) {
  const Shot& shot = GetParam();
  ShotMainWindow w;
  ASSERT_NE(w.Create(nullptr, MainWindowLayoutName(shot.languageCode)), nullptr);
  ASSERT_TRUE(RunUntil([&] { return w.appeared; }));
  // The choosing stage: only the main panel, as the install flow starts it.
  for (const wchar_t* panel : {L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
    w.FindControl(panel)->SetVisible(false);
  uitest::RunPending();

  std::wstring folder = uitest::BuildPath(L"screenshots");
  CDibSurface picture;
  ASSERT_TRUE(w.RenderTo(picture));
  std::wstring file = folder + L"\\" + shot.file + L".png";
  ASSERT_TRUE(uitest::SavePng(picture, file));
  CheckPicture(file, 652, 412);
  CheckNotBlank(picture, 95);

  CDibSurface screen;
  ASSERT_TRUE(uitest::CaptureScreen(w.m_hWnd, screen));
  std::wstring screenFile = folder + L"\\" + shot.file + L"_screen.png";
  ASSERT_TRUE(uitest::SavePng(screen, screenFile));
  CheckPicture(screenFile, 652, 412);
  EXPECT_GT(uitest::DistinctColours(screen), 50) << "the display shows the window";
}

INSTANTIATE_TEST_SUITE_P(Languages, Screenshots,
                         testing::Values(Shot{1, L"main_en"}, Shot{0, L"main_zh"}, Shot{3, L"main_jp"},
                                         Shot{5, L"main_ru"}));

TEST_F(Screenshots, PromptDialogs) {
  for (const Shot& shot : {Shot{1, L"prompt_en"}, Shot{0, L"prompt_zh"}, Shot{5, L"prompt_ru"}}) {
    CTransWindow dialog;
    ASSERT_TRUE(dialog.Create(nullptr, PromptDialogLayoutName(shot.languageCode)));
    // A yes/no question: the buttons of the other kinds hidden, as the
    // dialog does for its kind.
    for (const wchar_t* id : {L"id_btn_quit", L"id_static_tip2", L"id_btn_goon", L"id_btn_backup", L"id_btn_reboot",
                              L"id_btn_later"})
      if (CBaseElementCtl* c = dialog.FindControl(id)) c->SetVisible(false);
    CDibSurface picture;
    ASSERT_TRUE(dialog.RenderTo(picture));
    std::wstring file = uitest::BuildPath(L"screenshots") + L"\\" + shot.file + L".png";
    ASSERT_TRUE(uitest::SavePng(picture, file));
    CheckPicture(file, picture.width(), picture.height());
    CheckNotBlank(picture, 95);
  }
}

}  // namespace
