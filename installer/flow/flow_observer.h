// What the install flow tells its one observer (the window), and the records
// it tells them with. UI thread.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/prompt_kind.h"
#include "installer/flow/flow_state.h"

// The prompt the flow wants shown.
struct FlowPrompt {
  std::wstring key;   // the prompt table's key ("" for the dialog's own quit question)
  std::wstring text;  // the text to show
  PromptKind kind = PromptKind::kNotice;
  // When nobody answers within this long, the prompt closes itself with
  // `unansweredYes` (0: it waits for an answer).
  int closeAfterMs = 0;
  bool unansweredYes = false;
  bool fatal = false;  // the flow's last word: it has ended
};

// What the progress bar and the download figures show.
struct FlowProgress {
  float bar = 0.0f;           // the bar's value (0..1; below 0: leave the bar)
  bool download = false;      // a download share: the figures follow it
  float fraction = 0.0f;      // the share the transfer under way has brought (the figures)
  uint64_t total = 0;         // the package's size
  bool startedOver = false;   // the transfer starts again from its first byte (or from `fraction`)
  // The download waits for the network or for the service: the panel says
  // so where the speed shows.
  bool waiting = false;
};

enum class FlowEnd {
  kClose,          // close the window
  kHideAndClose,   // hide it first (the complete panel, the player's start)
};

class InstallFlowObserver {
 public:
  virtual void OnFlowState(FlowState state) = 0;
  virtual void OnFlowProgress(const FlowProgress& progress) = 0;
  // Shows `prompt`; `answer` gets true for the affirmative button. It may
  // come before AskUser returns or any time later: the flow goes on only
  // from it.
  virtual void AskUser(const FlowPrompt& prompt, std::function<void(bool yes)> answer) = 0;
  // A close that the flow refuses while the files change: the window shakes.
  virtual void OnCloseRefused() = 0;
  virtual void OnFlowEnded(FlowEnd end) = 0;

 protected:
  virtual ~InstallFlowObserver() = default;
};

// Points of the flow that the whole-program tests observe ("ready",
// "download-start", ...); nothing depends on them.
class FlowTrace {
 public:
  virtual void OnFlowEvent(const char* event) = 0;

 protected:
  virtual ~FlowTrace() = default;
};
