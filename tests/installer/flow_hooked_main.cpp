// The downloader as the end-to-end tests run it: the program's own entry with
// the install flow's observation hooks set.
//
//   PLOVEX_FLOW_TRACE               file that receives one JSON object a line
//                                   per flow event (stage, controls, prompts,
//                                   the timeGetTime tick of the event)
//   PLOVEX_FLOW_ANSWERS             answers to the questions, in order ("1,0");
//                                   the last one repeats; notices are acknowledged
//   PLOVEX_FLOW_INFO_ENDPOINT       replaces the download-information endpoint
//   PLOVEX_FLOW_ANALYTICS_ENDPOINT  replaces the analytics endpoint
//   PLOVEX_FLOW_LANGUAGE_CODE       replaces the language code before the
//                                   window's layout is chosen
//   PLOVEX_FLOW_SYSCLOSE_AT         posts the system close command to the
//                                   window when this event first happens
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_run.h"
#include "app/dll_search.h"
#include "app/global.h"
#include "base/text_conversion.h"
#include "installer/flow_test_hooks.h"
#include "installer/window/main_window.h"
#include "ui/base_element.h"

namespace {

// Returns the value, or an empty string when the variable is unset, empty or 4096 bytes or longer.
// In that last case GetEnvironmentVariableA returns the size it would need, so the n < sizeof(buf)
// test fails and an oversized setting acts as absent.
std::string Env(const char* name) {
  char buf[4096] = {};
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
  return (n > 0 && n < sizeof(buf)) ? std::string(buf, n) : std::string();
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Controls written to each event's "controls" object, in this order; an id the window cannot find
// is left out, not written as null.
const wchar_t* const kTracedControls[] = {
    L"id_close",           L"id_btn_min",          L"id_install",          L"id_checkbox",
    L"id_userinstall",     L"id_btn_arrowdown",    L"id_panel_main",       L"id_panel_userdef",
    L"id_install_custom",  L"id_checkbox_custom",  L"id_userfold",         L"id_edit_installpath",
    L"id_static_patherror", L"id_panel_download",  L"id_static_downing",   L"id_static_installing",
    L"id_static_downing_size", L"id_static_tryshutdown", L"id_panel_complete", L"id_btn_usenow",
    L"id_static_version",  L"id_btn_installdir",   L"id_checkbox_savedata", L"id_checkbox_shortcut",
    L"id_static_downing_speed", L"id_static_downing_time"};

class TraceHooks : public FlowTestHooks {
 public:
  TraceHooks() {
    InitializeCriticalSection(&lock_);
    trace_ = Env("PLOVEX_FLOW_TRACE");
    sysCloseAt_ = Env("PLOVEX_FLOW_SYSCLOSE_AT");
    // "1,0" gives {1,0}; "1,,2" gives {1,0,2} because atoi reads an empty or non-numeric piece as
    // 0. A trailing comma adds nothing, since start then equals the size and the loop ends.
    std::string answers = Env("PLOVEX_FLOW_ANSWERS");
    for (size_t start = 0; start < answers.size();) {
      size_t comma = answers.find(',', start);
      if (comma == std::string::npos) comma = answers.size();
      answers_.push_back(atoi(answers.substr(start, comma - start).c_str()));
      start = comma + 1;
    }
  }

  void AdjustGlobals(CGlobal& g) override {
    // A setting replaces its global only when non-empty. PLOVEX_FLOW_ROTATIONAL can only turn
    // rotational on; any value other than "1" leaves it as it was.
    std::string info = Env("PLOVEX_FLOW_INFO_ENDPOINT");
    std::string analytics = Env("PLOVEX_FLOW_ANALYTICS_ENDPOINT");
    if (!info.empty()) g.infoEndpoint = info;
    if (!analytics.empty()) g.analyticsEndpoint = analytics;
    if (Env("PLOVEX_FLOW_ROTATIONAL") == "1") g.rotational = true;
    // The older layout design (the only one with the shortcut box).
    std::string code = Env("PLOVEX_FLOW_LANGUAGE_CODE");
    if (!code.empty()) g.languageCode = atoi(code.c_str());
  }

  void OnFlowEvent(CWebGameWindowEx* window, const char* event) override {
    // State's text begins with a comma, so it continues the object opened here and each line stays
    // one JSON object.
    std::string line = "{\"event\":" + JsonText(event) + State(window) + "}";
    Write(line);
    // The setting is cleared before posting, so only the first matching event closes the window.
    // Events that arrive while m_hWnd is still null do not use it up.
    if (!sysCloseAt_.empty() && sysCloseAt_ == event && window->m_hWnd) {
      sysCloseAt_.clear();
      PostMessageW(window->m_hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
  }

  // PLOVEX_FLOW_FREE_BYTES="C:\=1048576": the volume of C: has 1 MiB free.
  uint64_t FreeBytes(const std::wstring& folder, uint64_t real) override {
    // The root is compared with the folder's start, ignoring case, over the root's length, so
    // "C:\" also matches "c:\work\pkg\". Without '=' or for another volume the real count is
    // returned; a non-numeric count after '=' gives 0.
    const std::string setting = Env("PLOVEX_FLOW_FREE_BYTES");
    const size_t eq = setting.find('=');
    if (eq == std::string::npos) return real;
    const std::wstring root = Utf8ToWide(setting.substr(0, eq));
    if (_wcsnicmp(folder.c_str(), root.c_str(), root.size()) != 0) return real;
    return strtoull(setting.c_str() + eq + 1, nullptr, 10);
  }

  // PLOVEX_FLOW_PIECE_BYTES=65536: the download fetches pieces of 64 KiB.
  uint64_t PieceBytes(uint64_t real) override {
    const std::string setting = Env("PLOVEX_FLOW_PIECE_BYTES");
    return setting.empty() ? real : strtoull(setting.c_str(), nullptr, 10);
  }

  // Only the exact value "1" reports a display that is not true colour; otherwise the real answer
  // passes through.
  bool DisplayIsTrueColor(bool real) override { return Env("PLOVEX_FLOW_DEPTH16") == "1" ? false : real; }

  // Kind 1 is always answered 1 and takes nothing from the list. Other kinds take the answers in
  // order and repeat the last once the list runs out: with "1,0" the first question gets 1 and
  // every later one 0, and with no list every answer is 1. Each prompt is written as its own trace
  // line.
  bool AnswerPrompt(int kind, const std::wstring& text, int* answer) override {
    int value = 1;
    if (kind != 1) {
      if (!answers_.empty()) value = answers_[next_ < answers_.size() ? next_ : answers_.size() - 1];
      ++next_;
    }
    *answer = value;
    Write("{\"event\":\"prompt\",\"kind\":" + std::to_string(kind) + ",\"text\":" + JsonText(WideToUtf8(text)) +
          ",\"answer\":" + std::to_string(value) + "}");
    return true;
  }

 private:
  // Every field is led by a comma. packageSize is written as a JSON string, hwnd as an unsigned
  // integer and progress with four decimals.
  std::string State(CWebGameWindowEx* w) {
    char head[256];
    // The tick first: when the event happened, before the state is read.
    const DWORD tick = timeGetTime();
    snprintf(head, sizeof(head), ",\"tick\":%lu,\"stage\":%d,\"hwnd\":%lu,\"abort\":%s,\"mode\":%d,\"progress\":%.4f",
             static_cast<unsigned long>(tick), w->stage(), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w->m_hWnd)),
             w->abortFlag() ? "true" : "false", w->downloadMode(), double(w->progressValue()));
    std::string out = head;
    out += ",\"installPath\":" + JsonText(WideToUtf8(w->flow().installFolder()));
    out += ",\"packagePath\":" + JsonText(WideToUtf8(w->flow().packagePath()));
    out += ",\"packageSize\":" + JsonText(std::to_string(w->flow().package().size));
    out += ",\"overlay\":" + std::string(w->overlayInstall() ? "true" : "false");
    out += ",\"carousel\":[" + std::string(w->carouselOn() ? "true" : "false") + "," +
           std::to_string(w->carouselPicture()) + "," + std::to_string(w->carouselAlpha()) + "]";
    // The window rectangle and the iconic and visible flags are written only once the native
    // window exists.
    if (w->m_hWnd) {
      RECT r = {};
      GetWindowRect(w->m_hWnd, &r);
      char rect[160];
      snprintf(rect, sizeof(rect), ",\"window\":[%ld,%ld,%ld,%ld],\"iconic\":%s,\"visible\":%s", r.left, r.top,
               r.right, r.bottom, IsIconic(w->m_hWnd) ? "true" : "false",
               IsWindowVisible(w->m_hWnd) ? "true" : "false");
      out += rect;
    }
    out += ",\"controls\":{";
    bool first = true;
    for (const wchar_t* id : kTracedControls) {
      CBaseElementCtl* c = w->FindControl(id);
      if (!c) continue;
      RECT r = c->GetRect();
      char values[200];
      snprintf(values, sizeof(values), "{\"visible\":%s,\"enabled\":%s,\"rect\":[%ld,%ld,%ld,%ld],\"title\":",
               c->IsVisible() ? "true" : "false", c->IsEnabled() ? "true" : "false", r.left, r.top, r.right,
               r.bottom);
      out += (first ? "" : ",") + JsonText(WideToUtf8(id)) + ":" + values + JsonText(WideToUtf8(c->GetTitle())) + "}";
      first = false;
    }
    return out + "}";
  }

  void Write(const std::string& line) {
    // Without PLOVEX_FLOW_TRACE nothing is written. Each line opens the file for append, writes it
    // and closes it under the lock, so lines never interleave and each one reaches the file before
    // Write returns.
    if (trace_.empty()) return;
    EnterCriticalSection(&lock_);
    if (FILE* f = fopen(trace_.c_str(), "ab")) {
      fwrite(line.data(), 1, line.size(), f);
      fputc('\n', f);
      fclose(f);
    }
    LeaveCriticalSection(&lock_);
  }

  CRITICAL_SECTION lock_;
  std::string trace_;
  std::string sysCloseAt_;
  std::vector<int> answers_;
  // Counts the non-notice prompts answered so far. It goes on past the list's end, where the index
  // is clamped to the last answer.
  size_t next_ = 0;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  HardenDllSearch();
  // Static, so the hooks outlive ProcessEntry. They are set before it runs, so the program has
  // them from its start.
  static TraceHooks hooks;
  SetFlowTestHooks(&hooks);
  return ProcessEntry(instance);
}
