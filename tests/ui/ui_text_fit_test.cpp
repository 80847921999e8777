// Every text of both windows in every language, with the font the program
// chooses for that language: each character has a glyph in the font (GDI+
// draws an empty box for one that has not, and falls back to no other face),
// and each text fits the place its control draws it in. The texts are the
// layouts' own, the prompt table's messages shown in the prompt dialog, the
// install button's second caption and the download figures at their widest.
#include <gtest/gtest.h>
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <algorithm>
#include <string>
#include <vector>

#include "app/builtin_prompts.h"
#include "app/global.h"
#include "installer/window/download_figures.h"
#include "tests/ui/ui_test_env.h"
#include "tests/ui/ui_test_util.h"
#include "ui/base_element.h"
#include "ui/control_list.h"
#include "ui/display_dpi.h"
#include "ui/layout_names.h"
#include "ui/static_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"

UI_TEST_ENVIRONMENT();

namespace {

class FitMainWindow : public CTransWindowEx<FitMainWindow> {};

// The messages the prompt dialog shows, by prompt key.
const wchar_t* const kShownPromptKeys[] = {
    L"ServiceError", L"DiskSpace",  L"CPUtype",     L"System",    L"Fat",      L"Graphics",
    L"Resolution",   L"pstrDownloaderUp", L"Installed", L"64error", L"Fileoccupied", L"Authority",
    L"Reboot",       L"Character",  L"Downloading", L"PackageDamaged",
};

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// One text as a control draws it.
struct DrawnText {
  std::string where;  // window and control id
  std::wstring text;
  TitlePlacement place;
  RECT window;  // the client area of the window, at its largest
};

// The main window grows to 652 x 516 for the custom panel.
RECT ClientArea(const CControlList& list) {
  RECT r = {};
  GetClientRect(list.GetOwnerWindow(), &r);
  if (r.right == 652) r.bottom = 516;
  return r;
}

void CollectTitles(CControlList& list, const std::string& window, std::vector<DrawnText>* out) {
  for (size_t i = 0; i < list.Count(); ++i) {
    CBaseElementCtl* c = list.At(i);
    if (CControlList* children = c->ChildControls()) CollectTitles(*children, window, out);
    TitlePlacement place;
    if (!c->GetTitle().empty() && c->GetTitlePlacement(&place))
      out->push_back({window + " " + Utf8(c->GetId()), c->GetTitle(), place, ClientArea(list)});
  }
}

// The same control showing another text.
void AddText(CSkinWindowBase& w, const std::string& window, const wchar_t* id, const std::wstring& text,
             std::vector<DrawnText>* out) {
  CBaseElementCtl* c = w.FindControl(id);
  TitlePlacement place;
  ASSERT_TRUE(c && c->GetTitlePlacement(&place)) << window << " lacks " << Utf8(id);
  out->push_back({window + " " + Utf8(id), text, place, ClientArea(w.Controls())});
}

// The characters of `text` that the font has no glyph for.
std::wstring MissingGlyphs(HDC dc, HFONT font, const std::wstring& text) {
  HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  std::wstring missing;
  if (GetGlyphIndicesW(dc, text.c_str(), int(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) ==
      GDI_ERROR) {
    missing = text;
  } else {
    for (size_t i = 0; i < text.size(); ++i)
      if (glyphs[i] == 0xFFFF && missing.find(text[i]) == std::wstring::npos) missing += text[i];
  }
  SelectObject(dc, old);
  return missing;
}

std::string CodePoints(const std::wstring& chars) {
  std::string out;
  char buf[16];
  for (wchar_t c : chars) {
    snprintf(buf, sizeof(buf), " U+%04X", unsigned(c));
    out += buf;
  }
  return out;
}

// The text measured as the layered windows draw it (GDI+, the font made
// from the control's GDI font at the display scale `dpi`, the string format
// of its flags), laid out in the width of its rectangle at that scale.
Gdiplus::SizeF Measure(HDC dc, const DrawnText& t, int dpi) {
  LOGFONTW lf = {};
  GetObjectW(t.place.font, sizeof(lf), &lf);
  lf.lfHeight = ScaleFontHeight(lf.lfHeight, dpi);
  lf.lfWidth = ScaleFontHeight(lf.lfWidth, dpi);
  Gdiplus::Graphics g(dc);
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  Gdiplus::Font font(dc, &lf);
  Gdiplus::StringFormat format;
  UINT flags = t.place.flags;
  format.SetAlignment((flags & DT_CENTER) ? Gdiplus::StringAlignmentCenter
                                          : (flags & DT_RIGHT) ? Gdiplus::StringAlignmentFar
                                                               : Gdiplus::StringAlignmentNear);
  if (flags & DT_SINGLELINE) format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  const RECT& r = t.place.rect;
  Gdiplus::REAL width = (flags & DT_SINGLELINE) ? 100000.0f : Gdiplus::REAL(ScaleToDpi(r.right - r.left, dpi));
  Gdiplus::RectF layout(0, 0, width, 100000.0f), box;
  g.MeasureString(t.text.c_str(), INT(t.text.size()), &font, layout, &format, &box);
  return Gdiplus::SizeF(box.Width, box.Height);
}

class LanguageTexts : public uitest::UiTest, public testing::WithParamInterface<uitest::TestLanguage> {
 protected:
  void SetUp() override {
    saved_ = Global();
    Global().languageCode = GetParam().code;
    Global().prompts = uitest::ReadPromptTable(GetParam().promptTable);
    ASSERT_FALSE(Global().prompts.byKey.empty());
  }
  void TearDown() override { Global() = saved_; }

  // Every text of both windows of the language, with extra texts placed in
  // the controls that show them.
  void CollectAll(std::vector<DrawnText>* out) {
    const int code = GetParam().code;
    const PromptTexts& prompts = Global().prompts;
    FitMainWindow main;
    ASSERT_TRUE(main.CreateFromLayout(nullptr, MainWindowLayoutName(code)));
    CollectTitles(main.Controls(), "main", out);
    AddText(main, "main", L"id_install", prompts.Get(L"Repair"), out);
    AddText(main, "main", L"id_install_custom", prompts.Get(L"Repair"), out);

    // The download figures at their widest.
    DownloadWords words = DownloadWords::FromPrompts(prompts);
    CDownloadFigures figures;
    figures.Start(4000ull * 1048576, 0);
    figures.Update(3999ull * 1048576, 500);
    AddText(main, "main", L"id_static_downing_size", figures.SizeText(), out);
    for (double rate : {999.0 * 1024, 999.9 * 1048576})
      AddText(main, "main", L"id_static_downing_speed", CDownloadFigures::SpeedWords(rate, words), out);
    // Where the speed shows while the download waits for the network.
    AddText(main, "main", L"id_static_downing_speed", words.waiting, out);
    for (int64_t seconds : {59, 59 * 60 + 59, 99 * 3600 + 59 * 60})
      AddText(main, "main", L"id_static_downing_time", CDownloadFigures::TimeLeftWords(seconds, words), out);

    // The progress bar's percentage at its widest.
    auto* bar = dynamic_cast<CProgressCtl*>(main.FindControl(L"id_progress_download"));
    ASSERT_NE(bar, nullptr);
    bar->SetProgress(1.0f);
    out->push_back({"main progress percentage", bar->PercentText(), bar->PercentPlacement(), ClientArea(main.Controls())});

    CTransWindow dialog;
    ASSERT_TRUE(dialog.Create(nullptr, PromptDialogLayoutName(code)));
    CollectTitles(dialog.Controls(), "prompt", out);
    std::vector<std::wstring> messages;
    for (const wchar_t* key : kShownPromptKeys) messages.push_back(prompts.Get(key));
    messages.push_back(prompts.Get(L"FREEDISK1") + L"C" + prompts.Get(L"FREEDISK2"));
    messages.push_back(prompts.With(L"InstallPathRefused", L"D:\\Program Files (x86)\\Games\\Plovex", L""));
    for (const wchar_t* key : {L"FolderOwner", L"FolderFileSystem"})
      messages.push_back(prompts.With(key, L"E:\\Program Files (x86)\\Games\\Plovex", L""));
    messages.push_back(FallbackPromptText(FallbackRowForLanguage(code), L"Authority"));
    for (const std::wstring& m : messages) {
      AddText(dialog, "prompt", L"id_static_tip1", m, out);
      AddText(dialog, "prompt", L"id_static_tip2", m, out);
    }
  }

  CGlobal saved_;
};

TEST_P(LanguageTexts, EveryCharacterHasAGlyphInItsFont) {
  std::vector<DrawnText> texts;
  ASSERT_NO_FATAL_FAILURE(CollectAll(&texts));
  ASSERT_GT(texts.size(), 20u);
  HDC dc = CreateCompatibleDC(nullptr);
  for (const DrawnText& t : texts) {
    ASSERT_NE(t.place.font, nullptr) << t.where;
    ASSERT_FALSE(t.text.empty()) << t.where;
    std::wstring missing = MissingGlyphs(dc, t.place.font, t.text);
    LOGFONTW lf = {};
    GetObjectW(t.place.font, sizeof(lf), &lf);
    EXPECT_TRUE(missing.empty()) << t.where << ": \"" << Utf8(t.text) << "\" in " << Utf8(lf.lfFaceName)
                                 << " lacks" << CodePoints(missing);
  }
  DeleteDC(dc);
}

// Every text in the place its control draws it, at a display scale: the
// window, its controls and its fonts all scale, but glyphs are hinted at
// their scaled size, so a text that just fits at one scale may not at another.
void ExpectEveryTextFits(const std::vector<DrawnText>& texts, int dpi) {
  HDC dc = CreateCompatibleDC(nullptr);
  for (const DrawnText& t : texts) {
    Gdiplus::SizeF size = Measure(dc, t, dpi);
    const RECT& r = t.place.rect;
    int w = ScaleToDpi(r.right - r.left, dpi), h = ScaleToDpi(r.bottom - r.top, dpi);
    // The place itself lies in the window.
    EXPECT_TRUE(r.left >= t.window.left && r.top >= t.window.top && r.right <= t.window.right &&
                r.bottom <= t.window.bottom)
        << t.where << " is drawn at " << r.left << "," << r.top << "," << r.right << "," << r.bottom
        << ", outside the window's " << t.window.right << " x " << t.window.bottom;
    // Wrapped text must end within the control's lines; a single line
    // within its width and height.
    EXPECT_LE(size.Width, w + 0.5f) << t.where << ": \"" << Utf8(t.text) << "\" needs " << size.Width << " of "
                                    << w << " pixels at " << dpi << " dpi";
    EXPECT_LE(size.Height, h + 0.5f) << t.where << ": \"" << Utf8(t.text) << "\" needs " << size.Height
                                     << " of " << h << " pixels in height at " << dpi << " dpi";
  }
  DeleteDC(dc);
}

TEST_P(LanguageTexts, EveryTextFitsItsControl) {
  std::vector<DrawnText> texts;
  ASSERT_NO_FATAL_FAILURE(CollectAll(&texts));
  for (int dpi : {96, 120, 144, 192}) ExpectEveryTextFits(texts, dpi);
}

// Texts that the flow shows at the same time keep apart: the status line,
// the figures and the percentage while downloading, the installing text and
// the percentage while installing, the message and the buttons of each
// prompt kind.
TEST_P(LanguageTexts, TextsShownTogetherDoNotOverlap) {
  FitMainWindow main;
  ASSERT_TRUE(main.CreateFromLayout(nullptr, MainWindowLayoutName(GetParam().code)));
  CTransWindow dialog;
  ASSERT_TRUE(dialog.Create(nullptr, PromptDialogLayoutName(GetParam().code)));
  auto* bar = dynamic_cast<CProgressCtl*>(main.FindControl(L"id_progress_download"));
  ASSERT_NE(bar, nullptr);
  const RECT percent = bar->PercentPlacement().rect;
  struct Together {
    CSkinWindowBase* window;
    std::vector<const wchar_t*> ids;  // null: the percentage
  } groups[] = {
      {&main, {L"id_static_downing", L"id_static_downing_size", L"id_static_downing_speed", L"id_static_downing_time",
               nullptr}},
      {&main, {L"id_static_installing", nullptr}},
      {&main, {L"id_static_tryshutdown", nullptr}},
      {&dialog, {L"id_static_tip1", L"id_btn_ok", L"id_btn_cancal"}},
      {&dialog, {L"id_static_tip2", L"id_btn_quit"}},
      {&dialog, {L"id_static_tip2", L"id_btn_later", L"id_btn_reboot"}},
  };
  for (const Together& g : groups) {
    std::vector<std::pair<std::string, RECT>> places;
    for (const wchar_t* id : g.ids) {
      if (!id) {
        places.push_back({"percentage", percent});
        continue;
      }
      CBaseElementCtl* c = g.window->FindControl(id);
      ASSERT_NE(c, nullptr) << Utf8(id);
      places.push_back({Utf8(id), c->GetRect()});
    }
    for (size_t i = 0; i < places.size(); ++i)
      for (size_t j = i + 1; j < places.size(); ++j) {
        RECT both;
        EXPECT_FALSE(IntersectRect(&both, &places[i].second, &places[j].second))
            << places[i].first << " and " << places[j].first << " overlap";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, LanguageTexts, testing::ValuesIn(uitest::kTestLanguages),
                         [](const testing::TestParamInfo<uitest::TestLanguage>& info) { return std::string(info.param.name); });

}  // namespace
