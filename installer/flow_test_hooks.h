// Observation points of the install flow for the end-to-end test build of the
// program. The shipped program never sets hooks; every call then does
// nothing.
#pragma once
#include <cstdint>
#include <string>

class CGlobal;
class CWebGameWindowEx;

class FlowTestHooks {
 public:
  virtual ~FlowTestHooks() = default;
  // Before the download-information URL is first built (endpoints).
  virtual void AdjustGlobals(CGlobal& g) { (void)g; }
  // The window reached a point of the flow ("created", "ready", "stage",
  // "progress", "complete", ...); the window may be inspected.
  virtual void OnFlowEvent(CWebGameWindowEx* window, const char* event) {
    (void)window;
    (void)event;
  }
  // Whether the display counts as true colour once the window has appeared
  // (`real` is what the display says).
  virtual bool DisplayIsTrueColor(bool real) { return real; }
  // Free bytes on the volume of `folder` (`real` is what the system says):
  // a small drive without making one.
  virtual uint64_t FreeBytes(const std::wstring& folder, uint64_t real) {
    (void)folder;
    return real;
  }
  // The download's piece size (`real`: the program's): small pieces make a
  // small package arrive as a large one does.
  virtual uint64_t PieceBytes(uint64_t real) { return real; }
  // A prompt is about to be shown: return true with *answer set to answer it
  // without showing the dialog.
  virtual bool AnswerPrompt(int kind, const std::wstring& text, int* answer) {
    (void)kind;
    (void)text;
    (void)answer;
    return false;
  }
};

void SetFlowTestHooks(FlowTestHooks* hooks);
FlowTestHooks* GetFlowTestHooks();  // null when none
