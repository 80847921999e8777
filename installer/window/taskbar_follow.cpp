#include "installer/window/taskbar_follow.h"

CTaskbarFollow::CTaskbarFollow(TaskbarButton* button, std::function<bool()> in_front)
    : button_(button), inFront_(std::move(in_front)) {}

void CTaskbarFollow::OnState(FlowState state) {
  if (ended_) return;
  state_ = state;
  if (state == FlowState::kDownloading) {
    bar_ = 0.0f;
    moved_ = false;
  }
  if (state == FlowState::kEnded) ended_ = true;
  Show();
  // The user may be elsewhere while a long installation ends.
  if (state == FlowState::kComplete && !inFront_()) button_->Flash();
}

void CTaskbarFollow::OnProgress(const FlowProgress& progress) {
  if (ended_) return;
  waiting_ = progress.waiting;
  // A negative bar keeps its value (a transfer that starts over).
  if (progress.bar >= 0.0f) {
    bar_ = progress.bar;
    if (bar_ > 0.0f) moved_ = true;
  }
  Show();
}

void CTaskbarFollow::OnPromptOpens(bool fatal) {
  if (ended_) return;
  if (fatal) {
    failed_ = true;
    Show();
  }
  if (!inFront_()) button_->Flash();
}

void CTaskbarFollow::OnEnded() {
  if (ended_) return;
  ended_ = true;
  button_->SetProgress(TaskbarProgress::kNone, 0.0f);
}

void CTaskbarFollow::Show() {
  if (ended_) {
    button_->SetProgress(TaskbarProgress::kNone, 0.0f);
    return;
  }
  const bool road = state_ == FlowState::kDownloading || state_ == FlowState::kExtracting ||
                    state_ == FlowState::kInstalling;
  if (failed_) {
    // Where it failed, in red; before the road began, a full red button.
    button_->SetProgress(TaskbarProgress::kError, road ? bar_ : 1.0f);
  } else if (!road) {
    button_->SetProgress(TaskbarProgress::kNone, 0.0f);
  } else if (waiting_) {
    button_->SetProgress(TaskbarProgress::kPaused, bar_);
  } else if (state_ == FlowState::kDownloading && !moved_) {
    // Connecting: nothing has arrived yet.
    button_->SetProgress(TaskbarProgress::kIndeterminate, 0.0f);
  } else {
    button_->SetProgress(TaskbarProgress::kNormal, bar_);
  }
}
