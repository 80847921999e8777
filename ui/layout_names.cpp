/*
 * Maps a language code to the names of the main window and prompt dialog layout resources, and
 * falls back to the English names for any code that has no row.
 */
#include "ui/layout_names.h"

namespace {

struct Row {
  int code;
  const wchar_t* main;
  const wchar_t* prompt;
};

const Row kRows[] = {
    {0, L"UIMAINWINDOW", L"UICANNOTDOWN"},     {2, L"KRUIMainWindow", L"KRUICANNOTDOWN"},
    {3, L"JPUIMainWindow", L"JPUICANNOTDOWN"}, {4, L"VNUIMainWindow", L"VNUICANNOTDOWN"},
    {5, L"RUUIMainWindow", L"RUUICANNOTDOWN"}, {11, L"THUIMAINWINDOW", L"THUICANNOTDOWN"},
    {13, L"IDUIMAINWINDOW", L"IDUICANNOTDOWN"}, {14, L"TWUIMainWindow", L"TWUICANNOTDOWN"},
};

// Linear search in which the first row with the code wins.
const Row* Find(int code) {
  for (const Row& r : kRows)
    if (r.code == code) return &r;
  return nullptr;
}

}  // namespace

std::wstring MainWindowLayoutName(int code) {
  const Row* r = Find(code);
  return r ? r->main : L"ENGUIMAINWINDOW";
}

std::wstring PromptDialogLayoutName(int code) {
  const Row* r = Find(code);
  return r ? r->prompt : L"ENGUICANNOTDOWN";
}
