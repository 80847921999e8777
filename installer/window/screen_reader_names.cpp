/*
 * Sets the accessible names of the main window's progress bar and download figures. The bar is
 * named after the stage it shows. The size control reads the visible, non-empty figures as one
 * comma-separated line, and the other figures are hidden from the tree.
 */
#include "installer/window/screen_reader_names.h"

#include "app/prompt_texts.h"
#include "ui/skin_window.h"

namespace {

const wchar_t* const kFigures[] = {L"id_static_downing_size", L"id_static_downing_speed",
                                   L"id_static_downing_time"};

}  // namespace

void PrepareScreenReaderNames(CSkinWindowBase& window) {
  // Starts at one, so the size keeps its place in the tree and carries the others' texts.
  for (size_t i = 1; i < sizeof(kFigures) / sizeof(kFigures[0]); ++i)
    if (CBaseElementCtl* c = window.FindControl(kFigures[i])) c->accessibleHidden = true;
}

void NameProgressBar(CSkinWindowBase& window, const PromptTexts& prompts, bool installing) {
  if (CBaseElementCtl* bar = window.FindControl(L"id_progress_download"))
    bar->accessibleName = prompts.Get(installing ? L"ProgressInstall" : L"ProgressDownload");
}

void NameDownloadFigures(CSkinWindowBase& window) {
  CBaseElementCtl* first = window.FindControl(kFigures[0]);
  if (!first) return;
  std::wstring line;
  for (const wchar_t* id : kFigures) {
    CBaseElementCtl* c = window.FindControl(id);
    if (!c || !c->IsVisible() || c->GetTitle().empty()) continue;
    if (!line.empty()) line += L", ";
    line += c->GetTitle();
  }
  first->accessibleName = line;
}
