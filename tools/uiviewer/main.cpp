// uiviewer [-layout:NAME | -lang:CODE] [-dialog] [-kind:0..3] [-text:MESSAGE]
//          [-stage:main|custom|download|complete] [-progress:PERCENT] [-shot:FILE.png]
//
// Shows a layout as a skinned window. Main-window layouts appear with their
// animation and close on their close button (or Alt+F4); the custom stage
// grows the window to 652 x 516 as the installer does, the download stage
// shows the bar at -progress (40 unless given). Prompt dialogs (-dialog, or
// a layout name containing "CANNOTDOWN") run modally as the installer shows
// them, of -kind (0 unless given) with -text as the message; the viewer
// ends with the dialog's answer (0 or 1) as its exit code. With -shot the
// rendered window is saved as PNG and the viewer ends.
#include <windows.h>
#include <shellapi.h>
#include <objidl.h>
#include <gdiplus.h>
#include <cwchar>
#include <string>
#include <vector>
#include "base/at_exit.h"
#include "base/closure.h"
#include "base/message_loop.h"
#include "ui/base_element.h"
#include "ui/dib_surface.h"
#include "ui/gdi_resource.h"
#include "ui/layout_names.h"
#include "ui/panel_ctl.h"
#include "ui/prompt_dialog.h"
#include "ui/static_ctl.h"
#include "ui/trans_window.h"
#include "ui/trans_window_ex.h"

namespace {

struct Options {
  std::wstring layout = L"ENGUIMAINWINDOW";
  std::wstring stage = L"main";
  std::wstring shot;
  std::wstring text;
  bool dialog = false;
  int kind = 0;
  int progress = 40;
};

bool Starts(const std::wstring& arg, const wchar_t* prefix, std::wstring* rest) {
  size_t n = wcslen(prefix);
  if (arg.compare(0, n, prefix) != 0) return false;
  *rest = arg.substr(n);
  return true;
}

Options Parse() {
  Options o;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    std::wstring a = argv[i], v;
    if (Starts(a, L"-layout:", &v)) o.layout = v;
    else if (Starts(a, L"-lang:", &v)) o.layout = MainWindowLayoutName(_wtoi(v.c_str()));
    else if (Starts(a, L"-stage:", &v)) o.stage = v;
    else if (Starts(a, L"-shot:", &v)) o.shot = v;
    else if (Starts(a, L"-text:", &v)) o.text = v;
    else if (Starts(a, L"-kind:", &v)) o.kind = _wtoi(v.c_str());
    else if (Starts(a, L"-progress:", &v)) o.progress = _wtoi(v.c_str());
    else if (a == L"-dialog") o.dialog = true;
  }
  if (argv) LocalFree(argv);
  if (o.layout.find(L"CANNOTDOWN") != std::wstring::npos) o.dialog = true;
  if (o.dialog && o.layout.find(L"CANNOTDOWN") == std::wstring::npos) {
    // -dialog with a language code: the matching prompt dialog.
    for (int code : {0, 1, 2, 3, 4, 5, 11, 13, 14})
      if (MainWindowLayoutName(code) == o.layout) o.layout = PromptDialogLayoutName(code);
  }
  return o;
}

bool SavePng(const CDibSurface& s, const std::wstring& path) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i) {
    if (wcscmp(codecs[i].MimeType, L"image/png") != 0) continue;
    std::vector<BYTE> straight(size_t(s.width()) * s.height() * 4);
    for (size_t k = 0; k < straight.size(); k += 4) {
      int a = s.bits()[k + 3];
      for (int c = 0; c < 3; ++c) straight[k + c] = BYTE(a ? (s.bits()[k + c] * 255 / a > 255 ? 255 : s.bits()[k + c] * 255 / a) : 0);
      straight[k + 3] = BYTE(a);
    }
    Gdiplus::Bitmap bmp(s.width(), s.height(), s.width() * 4, PixelFormat32bppARGB, straight.data());
    return bmp.Save(path.c_str(), &codecs[i].Clsid, nullptr) == Gdiplus::Ok;
  }
  return false;
}

void ShowStage(CSkinWindowBase& w, const Options& o) {
  const wchar_t* panels[][2] = {{L"main", L"id_panel_main"},
                                {L"custom", L"id_panel_userdef"},
                                {L"download", L"id_panel_download"},
                                {L"complete", L"id_panel_complete"}};
  for (auto& p : panels)
    if (CBaseElementCtl* c = w.FindControl(p[1])) c->SetVisible(o.stage == p[0]);
  // As the installer starts each stage.
  for (const wchar_t* id : {L"id_static_patherror", L"id_static_installing", L"id_static_tryshutdown",
                            L"id_static_downing_size"})
    if (CBaseElementCtl* c = w.FindControl(id)) c->SetVisible(false);
  if (CBaseElementCtl* c = w.FindControl(L"id_edit_installpath")) c->SetTitle(L"C:\\Program Files\\Plovex");
  if (auto* bar = dynamic_cast<CProgressCtl*>(w.FindControl(L"id_progress_download")))
    bar->SetProgress(float(o.progress) / 100.0f);
}

class ViewerMain : public CTransWindowEx<ViewerMain> {
 public:
  explicit ViewerMain(const Options& o) : options_(o) {}
  void OnControlsCreated() override {
    HWND hwnd = m_hWnd;
    for (const wchar_t* id : {L"id_close", L"id_btn_close"})
      if (CBaseElementCtl* c = FindControl(id))
        c->SetOnClick(HandlerRecord(std::function<int()>([hwnd] {
          PostMessageW(hwnd, WM_CLOSE, 0, 0);
          return 0;
        })));
    if (CBaseElementCtl* c = FindControl(L"id_btn_min"))
      c->SetOnClick(HandlerRecord(std::function<int()>([hwnd] {
        ShowWindow(hwnd, SW_MINIMIZE);
        return 0;
      })));
    ShowStage(*this, options_);
  }
  void OnAppeared() override {
    if (options_.stage == L"custom") SetWindowPos(m_hWnd, nullptr, 0, 0, 652, 516, SWP_NOMOVE | SWP_NOZORDER);
    if (options_.shot.empty()) return;
    CDibSurface canvas;
    bool ok = RenderTo(canvas) && SavePng(canvas, options_.shot);
    exitCode = ok ? 0 : 1;
    PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
  }
  int exitCode = 0;

 private:
  Options options_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  base::AtExitRegistry atExit;
  Options o = Parse();
  base::MessageLoop loop(base::MessageLoop::TYPE_UI);
  GDIResource().Initialize(L"uiviewer");
  int code = 0;
  if (o.dialog) {
    CUIUpDate dialog;
    dialog.kind = o.kind;
    if (!dialog.Create(nullptr, o.layout)) return 2;
    if (!o.text.empty()) {
      if (o.kind == kPromptQuestion)
        dialog.SetMessageFirst(o.text);
      else
        dialog.SetMessage(o.text);
    }
    if (!o.shot.empty()) {
      CDibSurface canvas;
      code = dialog.RenderTo(canvas) && SavePng(canvas, o.shot) ? 0 : 1;
    } else {
      loop.PostTask(base::MakeLambdaClosure([&] {
        code = dialog.DoModal();
        loop.PostQuit();
      }));
      loop.Run();
    }
  } else {
    ViewerMain w(o);
    if (!w.Create(nullptr, o.layout)) return 2;
    loop.Run();
    code = w.exitCode;
  }
  GDIResource().Shutdown();
  return code;
}
