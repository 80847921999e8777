// Helpers of the UI tests: running the UI loop until a condition holds,
// reading pixels, saving PNG files, and paths of the build folder.
#pragma once
#include <windows.h>
#include <functional>
#include <string>
#include "app/global.h"
#include "ui/dib_surface.h"

namespace uitest {

// Runs the current UI loop until `done` holds or `limitMs` passed (a safety
// bound, not a timing expectation). Returns done().
bool RunUntil(const std::function<bool()>& done, int limitMs = 10000);
// Runs the loop until every message posted so far has been handled.
void RunPending();

// Windows path of a folder below the build folder (made when missing).
std::wstring BuildPath(const std::wstring& relative);
// Windows path of a file below the source folder.
std::wstring SourcePath(const std::wstring& relative);

// Saves a canvas (premultiplied BGRA) as PNG through GDI+.
bool SavePng(const CDibSurface& surface, const std::wstring& path);
// Width and height of a PNG file; false when it cannot be read.
bool PngSize(const std::wstring& path, int* w, int* h);

// Pixel (B, G, R, A) of a canvas.
struct Pixel {
  int b, g, r, a;
};
Pixel At(const CDibSurface& s, int x, int y);
// Number of distinct colours and of non-transparent pixels.
int DistinctColours(const CDibSurface& s);
int OpaquePixels(const CDibSurface& s);

// Copies the screen area of a window (what the display shows) into a canvas.
bool CaptureScreen(HWND hwnd, CDibSurface& out);

// Moves the mouse to a screen point and presses/releases the left button
// through real input.
void MouseMoveTo(int x, int y);
void MouseDown();
void MouseUp();
// Moves to the point, lets the window see the move, then presses and
// releases the left button there.
void ClickAt(int x, int y);
// Screen point of the centre of a rectangle in a window's client area.
POINT ScreenCentre(HWND hwnd, const RECT& clientRect);

// Lets the display's pending events (focus changes and the key-state
// refresh that follows them) reach the thread before new input is sent.
void SettleInput();

// Real keyboard input: a virtual key down and up, and text typed as
// characters.
void KeyDown(WORD vk);
void KeyUp(WORD vk);
void KeyTap(WORD vk);
void TypeText(const std::wstring& text);
// A key pressed while `modifier` is held (for example Ctrl+A).
void KeyChord(WORD modifier, WORD vk);

// Counts the messages the thread takes from its queue, by message. Real
// input is taken after posted messages, so tests wait on these counts to
// know that their input has been handled.
class InputWatch {
 public:
  InputWatch();
  ~InputWatch();
  int Count(UINT msg) const;
  // Runs the loop until `n` more messages `msg` than now were taken.
  bool WaitFor(UINT msg, int n, int limitMs = 10000);
};

// The nine languages of the layouts with their prompt table resources
// (Russian has none: its prompts would come in English).
struct TestLanguage {
  int code;          // languageCode
  const char* name;  // short name for test and file names
  const wchar_t* promptTable;
};
extern const TestLanguage kTestLanguages[9];

// The key="text" lines of a prompt table resource of the running program
// (programs that carry the tables); empty when it has none.
PromptTexts ReadPromptTable(const wchar_t* resourceName);

}  // namespace uitest
