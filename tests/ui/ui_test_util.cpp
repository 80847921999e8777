/*
 * Implements the UI test helpers on top of the Win32 message queue, GDI+ and the program's message
 * loop. RunUntil drives the current loop in short slices until a condition holds, and RunPending
 * builds on it by waiting for a sentinel message posted to a hidden message-only window. Mouse and
 * keyboard helpers send real input through SendInput, and InputWatch counts the messages the
 * thread takes so tests can wait for that input. Only one InputWatch should live at a time,
 * because the hook and the counts are globals. The pixel, PNG and screen helpers read canvases as
 * 4-byte BGRA pixels, and paths come from environment variables or from the test program's own
 * location.
 */
#include "tests/ui/ui_test_util.h"
#include <objidl.h>
#include <gdiplus.h>
#include <map>
#include <set>
#include <vector>
#include "base/closure.h"
#include "base/message_loop.h"

namespace uitest {

namespace {

std::wstring FromEnvPath(const char* variable) {
  const char* value = getenv(variable);
  // An unset or empty variable falls back to the test program's own path.
  if (!value || !*value) {
    // Started by hand, not by ctest: the build folder is two levels above
    // the test program (BUILD/tests/ui/x.exe), the sources one above it.
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    for (int up = 0; up < 3; ++up) path = path.substr(0, path.find_last_of(L'\\'));
    // The source folder is cut once more, so the example gives C:\.
    if (strcmp(variable, "PLOVEX_SOURCE_DIR") == 0) path = path.substr(0, path.find_last_of(L'\\'));
    return path;
  }
  // The variable holds a slash-separated path. It becomes a path on the Z: drive, with each byte
  // widened on its own and each '/' turned into '\'.
  std::string linux = value;
  std::wstring out = L"Z:";
  for (char c : linux) out += c == '/' ? L'\\' : wchar_t(static_cast<unsigned char>(c));
  return out;
}

bool EncoderClsid(const wchar_t* mime, CLSID* clsid) {
  UINT count = 0, size = 0;
  // GDI+ reports the number of encoders and the bytes needed. The buffer holds the ImageCodecInfo
  // array together with the strings it points to. A size of zero means there are no encoders.
  Gdiplus::GetImageEncodersSize(&count, &size);
  if (!size) return false;
  std::vector<BYTE> buffer(size);
  Gdiplus::ImageCodecInfo* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i)
    if (wcscmp(codecs[i].MimeType, mime) == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

// The coordinates are used only with MOUSEEVENTF_ABSOLUTE; button events leave the pointer where
// it is.
void SendMouse(DWORD flags, int x = 0, int y = 0) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  if (flags & MOUSEEVENTF_ABSOLUTE) {
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // This maps a pixel to the 0..65535 absolute range, rounded to nearest. On a 1024-wide screen,
    // x=0 gives 0.5, truncated to 0, and x=1023 gives (1023*65535+511.5)/1023=65535.5, truncated
    // to 65535.
    in.mi.dx = LONG((x * 65535.0 + (sw - 1) / 2.0) / (sw - 1));
    in.mi.dy = LONG((y * 65535.0 + (sh - 1) / 2.0) / (sh - 1));
  }
  SendInput(1, &in, sizeof(in));
}

}  // namespace

bool RunUntil(const std::function<bool()>& done, int limitMs) {
  base::MessageLoop* loop = base::MessageLoop::Current();
  // A condition that already holds returns without running the loop at all.
  if (done()) return true;
  DWORD start = GetTickCount();
  // The unsigned tick difference stays correct when GetTickCount wraps around.
  while (!done() && GetTickCount() - start < DWORD(limitMs)) {
    // One short slice of the loop at a time; a quit posted by someone else
    // only ends a slice early.
    loop->PostDelayedTask(base::MakeLambdaClosure([loop] { loop->PostQuit(); }), 15000);
    loop->Run();
  }
  return done();
}

namespace {

// Only SentinelProc sets this and only RunPending clears it, so it means the latest sentinel has
// been dispatched.
bool g_sentinelSeen = false;

LRESULT CALLBACK SentinelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APP) g_sentinelSeen = true;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND SentinelWindow() {
  // The message-only window is created on first use and kept for the rest of the program.
  static HWND hwnd = nullptr;
  if (hwnd) return hwnd;
  WNDCLASSW wc = {};
  wc.lpfnWndProc = SentinelProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"UiTestSentinel";
  RegisterClassW(&wc);
  // HWND_MESSAGE makes the window message-only: it is never shown and only receives posted and
  // sent messages.
  hwnd = CreateWindowExW(0, L"UiTestSentinel", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  return hwnd;
}

}  // namespace

void RunPending() {
  // Posted messages come out in order: once the sentinel posted now has
  // arrived, everything posted before it has been handled.
  g_sentinelSeen = false;
  PostMessageW(SentinelWindow(), WM_APP, 0, 0);
  RunUntil([] { return g_sentinelSeen; });
}

std::wstring BuildPath(const std::wstring& relative) {
  std::wstring path = FromEnvPath("PLOVEX_BINARY_DIR");
  if (!relative.empty()) path += L"\\" + relative;
  // Only the last folder level is created. The result is ignored, so a folder that already exists
  // is fine.
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

// Unlike BuildPath, this creates nothing.
std::wstring SourcePath(const std::wstring& relative) { return FromEnvPath("PLOVEX_SOURCE_DIR") + L"\\" + relative; }

bool SavePng(const CDibSurface& surface, const std::wstring& path) {
  CLSID png;
  if (!EncoderClsid(L"image/png", &png)) return false;
  // GDI+ wants straight alpha for ARGB: undo the premultiplication.
  std::vector<BYTE> straight(size_t(surface.width()) * surface.height() * 4);
  const BYTE* p = surface.bits();
  for (size_t i = 0; i < straight.size(); i += 4) {
    int a = p[i + 3];
    // Premultiplied 64 with alpha 128 gives 64*255/128=127. A channel above its alpha is capped at
    // 255, and a fully transparent pixel becomes black.
    for (int c = 0; c < 3; ++c) straight[i + c] = BYTE(a ? std::min(255, p[i + c] * 255 / a) : 0);
    straight[i + 3] = BYTE(a);
  }
  // The bitmap uses `straight` as its pixel memory, so the vector must stay alive until Save has
  // finished. It does, because it lives until the return.
  Gdiplus::Bitmap bitmap(surface.width(), surface.height(), surface.width() * 4, PixelFormat32bppARGB,
                         straight.data());
  return bitmap.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
}

bool PngSize(const std::wstring& path, int* w, int* h) {
  // Loading failures show up only through GetLastStatus, and then w and h are left untouched.
  Gdiplus::Bitmap bitmap(path.c_str());
  if (bitmap.GetLastStatus() != Gdiplus::Ok) return false;
  *w = int(bitmap.GetWidth());
  *h = int(bitmap.GetHeight());
  return true;
}

Pixel At(const CDibSurface& s, int x, int y) {
  // There is no bounds check: the caller must keep x and y inside the canvas.
  const BYTE* p = s.bits() + (size_t(y) * s.width() + x) * 4;
  return Pixel{p[0], p[1], p[2], p[3]};
}

int DistinctColours(const CDibSurface& s) {
  std::set<DWORD> colours;
  const DWORD* p = reinterpret_cast<const DWORD*>(s.bits());
  // Each pixel's four bytes are compared as one DWORD, so the same colour with a different alpha
  // counts as another colour.
  for (int i = 0; i < s.width() * s.height(); ++i) colours.insert(p[i]);
  return int(colours.size());
}

int OpaquePixels(const CDibSurface& s) {
  int n = 0;
  // Any nonzero alpha counts, so partly transparent pixels are included.
  for (int i = 0; i < s.width() * s.height(); ++i) n += s.bits()[i * 4 + 3] != 0;
  return n;
}

bool CaptureScreen(HWND hwnd, CDibSurface& out) {
  RECT r = {};
  // The window rectangle is in screen coordinates, which is exactly the area the BitBlt copies
  // from the screen DC.
  GetWindowRect(hwnd, &r);
  if (!out.Create(r.right - r.left, r.bottom - r.top)) return false;
  HDC screen = GetDC(nullptr);
  BOOL ok = BitBlt(out.dc(), 0, 0, out.width(), out.height(), screen, r.left, r.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  // GdiFlush makes sure the BitBlt has finished writing the DIB's memory before the loop below
  // changes its alpha bytes.
  GdiFlush();
  // The screen has no alpha: make every pixel opaque for saving.
  for (int i = 0; i < out.width() * out.height(); ++i) out.bits()[i * 4 + 3] = 255;
  return ok != FALSE;
}

namespace {

void SendKey(WORD vk, WORD scan, DWORD flags) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  SendInput(1, &in, sizeof(in));
}

}  // namespace

// The scan code is sent along with the virtual key, because some receivers read the scan code
// rather than the virtual key.
void KeyDown(WORD vk) { SendKey(vk, WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), 0); }
void KeyUp(WORD vk) { SendKey(vk, WORD(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)), KEYEVENTF_KEYUP); }

void KeyTap(WORD vk) {
  KeyDown(vk);
  KeyUp(vk);
}

void KeyChord(WORD modifier, WORD vk) {
  KeyDown(modifier);
  // The order is modifier down, key down and up, then modifier up, so the key is seen while the
  // modifier is held.
  KeyTap(vk);
  KeyUp(modifier);
}

void TypeText(const std::wstring& text) {
  for (wchar_t c : text) {
    // KEYEVENTF_UNICODE sends each UTF-16 unit as a character, so a surrogate pair goes out as two
    // separate events.
    SendKey(0, WORD(c), KEYEVENTF_UNICODE);
    SendKey(0, WORD(c), KEYEVENTF_UNICODE | KEYEVENTF_KEYUP);
  }
}

namespace {

HHOOK g_watchHook = nullptr;
std::map<UINT, int> g_taken;

LRESULT CALLBACK WatchProc(int code, WPARAM wParam, LPARAM lParam) {
  // Only messages actually removed from the queue are counted; a peek that leaves the message in
  // place is not.
  if (code == HC_ACTION && wParam == PM_REMOVE) ++g_taken[reinterpret_cast<MSG*>(lParam)->message];
  return CallNextHookEx(g_watchHook, code, wParam, lParam);
}

}  // namespace

InputWatch::InputWatch() {
  g_taken.clear();
  // The hook covers only the calling thread's queue, which is the thread that runs the UI loop.
  g_watchHook = SetWindowsHookExW(WH_GETMESSAGE, WatchProc, nullptr, GetCurrentThreadId());
}

InputWatch::~InputWatch() {
  if (g_watchHook) UnhookWindowsHookEx(g_watchHook);
  g_watchHook = nullptr;
}

int InputWatch::Count(UINT msg) const {
  auto it = g_taken.find(msg);
  return it == g_taken.end() ? 0 : it->second;
}

bool InputWatch::WaitFor(UINT msg, int n, int limitMs) {
  // The target is relative to the count now, so messages taken earlier do not satisfy the wait.
  int target = Count(msg) + n;
  return RunUntil([&] { return Count(msg) >= target; }, limitMs);
}

void SettleInput() {
  // Asking the display for the pointer is a round trip: every event it sent
  // before is then queued here, and the loop takes it.
  for (int i = 0; i < 2; ++i) {
    POINT p;
    GetCursorPos(&p);
    // Each round also runs the loop, so the events that the round trip brought in are handled
    // before the next round.
    RunPending();
  }
}

void ClickAt(int x, int y) {
  MouseMoveTo(x, y);
  // Running the loop between the move and the press lets the window handle the move, and so its
  // hover, before the button goes down.
  RunPending();
  MouseDown();
  MouseUp();
}

POINT ScreenCentre(HWND hwnd, const RECT& r) {
  // The centre uses integer halving: a rect from 10 to 21 gives 15.
  POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(hwnd, &p);
  return p;
}

void MouseMoveTo(int x, int y) { SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, x, y); }
void MouseDown() { SendMouse(MOUSEEVENTF_LEFTDOWN); }
void MouseUp() { SendMouse(MOUSEEVENTF_LEFTUP); }

// The codes are not contiguous. Two entries share the ENGPROMPTINFO table.
const TestLanguage kTestLanguages[9] = {
    {0, "zh", L"PROMPTINFO"},    {1, "en", L"ENGPROMPTINFO"}, {2, "kr", L"KRPROMPTINFO"},
    {3, "jp", L"JPPROMPTINFO"},  {4, "vn", L"VNPROMPTINFO"},  {5, "ru", L"ENGPROMPTINFO"},
    {11, "th", L"THPROMPTINFO"}, {13, "id", L"IDPROMPTINFO"}, {14, "tw", L"TWPROMPTINFO"},
};

namespace {
std::wstring FromUtf8(const std::string& s) {
  if (s.empty()) return std::wstring();
  // The first call only asks for the length in UTF-16 units. An empty input returns early, because
  // the call would report zero for it.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &out[0], n);
  return out;
}
}  // namespace

PromptTexts ReadPromptTable(const wchar_t* name) {
  PromptTexts texts;
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, name, L"XML");
  if (!found) return texts;
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  if (!bytes) return texts;
  // The resource is not null-terminated, so its size from SizeofResource bounds the text.
  std::string text(bytes, SizeofResource(module, found));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // A trailing '\r' is dropped so that CRLF files give the same values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    // Lines without '=' and section headers starting with '[' are skipped. Since '=' was found,
    // line[0] exists.
    if (eq == std::string::npos || line[0] == '[') continue;
    std::string value = line.substr(eq + 1);
    // A value such as "Fix it" in quotes loses exactly one pair of quotes. The key is not trimmed.
    // A key that appears again overwrites the earlier one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    texts.byKey[FromUtf8(line.substr(0, eq))] = FromUtf8(value);
  }
  return texts;
}

}  // namespace uitest
