// What the taskbar button shows of the installation, from the records the
// window gets from the flow: the bar's value while the package downloads
// and the product installs, paused while the road waits, an error while a
// fatal prompt shows, nothing before the download and once it is over. The
// button flashes when the installation is complete or a prompt opens while
// the window is not in front. UI thread.
#pragma once
#include <functional>

#include "installer/flow/install_flow.h"
#include "ui/taskbar_button.h"

class CTaskbarFollow {
 public:
  // `in_front` tells whether the user sees the window now.
  CTaskbarFollow(TaskbarButton* button, std::function<bool()> in_front);

  void OnState(FlowState state);
  // Also tells whether the road waits (for the network, for the service).
  void OnProgress(const FlowProgress& progress);
  // A prompt opens; `fatal`: the installation ends after it.
  void OnPromptOpens(bool fatal);
  void OnEnded();

 private:
  void Show();

  TaskbarButton* button_;
  std::function<bool()> inFront_;
  FlowState state_ = FlowState::kOpening;
  float bar_ = 0.0f;
  bool moved_ = false;  // the bar has shown a value since the download began
  bool waiting_ = false;
  bool failed_ = false;
  bool ended_ = false;
};
