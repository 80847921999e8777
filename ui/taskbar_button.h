// The window's button on the taskbar: the progress it shows and its flash.
// The window talks to the interface; the program's button goes through the
// shell's ITaskbarList3 and FlashWindowEx, a test's records the calls.
// UI thread.
#pragma once
#include <windows.h>

enum class TaskbarProgress {
  kNone,           // no progress on the button
  kIndeterminate,  // something goes on, how far is not known
  kNormal,
  kPaused,         // the road waits (the bar stands)
  kError,          // the road failed
};

class TaskbarButton {
 public:
  virtual ~TaskbarButton() = default;
  // `fraction` (0..1) counts for the normal, paused and error states.
  virtual void SetProgress(TaskbarProgress state, float fraction) = 0;
  // Draws the eye to the button until the window comes to the front.
  virtual void Flash() = 0;
};

struct ITaskbarList3;

// The shell's taskbar list, made lazily: only when the shell has said that
// the window's button exists (the registered "TaskbarButtonCreated" message,
// which comes again when the shell restarts), so that nothing of it costs
// time before the window's first paint. What was set before is shown then.
class CSystemTaskbarButton : public TaskbarButton {
 public:
  CSystemTaskbarButton() = default;
  ~CSystemTaskbarButton() override;

  // The window exists: an elevated window must let the shell's message
  // through (the shell runs with the user's normal rights).
  void Attach(HWND window, UINT button_created_message);
  // The registered message arrived: the list is made (again) and shows the
  // current state.
  void OnButtonCreated();
  // Whether the shell's list was made (false where it offers none).
  bool connected() const { return list_ != nullptr; }

  void SetProgress(TaskbarProgress state, float fraction) override;
  void Flash() override;

 private:
  void Apply();

  HWND window_ = nullptr;
  ITaskbarList3* list_ = nullptr;
  TaskbarProgress state_ = TaskbarProgress::kNone;
  float fraction_ = 0.0f;

  CSystemTaskbarButton(const CSystemTaskbarButton&) = delete;
  CSystemTaskbarButton& operator=(const CSystemTaskbarButton&) = delete;
};
