// What the taskbar button shows at each stage of the road, through a test
// double of the button: every record the window gets from the flow, in the
// order a road brings them, against the button's state, value and flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/window/taskbar_follow.h"

namespace {

// Keeps the last progress state and fraction the follower set, with counts of calls and flashes.
// fraction starts at -1, so a value that was never set cannot match any expected one.
struct RecordingButton : TaskbarButton {
  TaskbarProgress state = TaskbarProgress::kNone;
  float fraction = -1.0f;
  int calls = 0;
  int flashes = 0;
  void SetProgress(TaskbarProgress s, float f) override {
    state = s;
    fraction = f;
    ++calls;
  }
  void Flash() override { ++flashes; }
};

// Kinds of event fed to the follower. kQuestion and kFatal both open a prompt and differ only in
// the flag passed to OnPromptOpens.
enum Input { kState, kProgress, kStartedOver, kWait, kGoOn, kQuestion, kFatal, kEnd };

// One event and how the button must look after it. flashes means exactly one new flash during this
// step.
struct Step {
  Input input;
  FlowState state;  // for kState
  float bar;        // for kProgress
  bool front;       // the window is in front
  TaskbarProgress shows;
  float value;  // checked for the normal, paused and error states
  bool flashes;
};

const FlowState kAny = FlowState::kOpening;
const TaskbarProgress kNone = TaskbarProgress::kNone, kBusy = TaskbarProgress::kIndeterminate,
                      kNormal = TaskbarProgress::kNormal, kPaused = TaskbarProgress::kPaused,
                      kError = TaskbarProgress::kError;

struct Road {
  const char* name;
  std::vector<Step> steps;
};

// Each road is a sequence of events from one run. A bar of 0 keeps the busy state, and a wait
// pauses the bar at its last value yet still follows new values. A restart with bar -1 leaves the
// bar where it was. A flash comes only when the window is not in front as the flow completes or a
// prompt opens.
TEST(TaskbarFollow, EachStageOfTheRoad) {
  const Road roads[] = {
      {"installed while the user looks elsewhere",
       {
           {kState, FlowState::kPreparing, 0, true, kNone, 0, false},
           {kState, FlowState::kChoosing, 0, true, kNone, 0, false},
           {kQuestion, kAny, 0, true, kNone, 0, false},
           {kState, FlowState::kDownloading, 0, true, kBusy, 0, false},
           {kProgress, kAny, 0.0f, true, kBusy, 0, false},  // connecting
           {kProgress, kAny, 0.2f, true, kNormal, 0.2f, false},
           {kWait, kAny, 0, true, kPaused, 0.2f, false},  // the network is gone
           {kProgress, kAny, 0.25f, true, kPaused, 0.25f, false},
           {kGoOn, kAny, 0, true, kNormal, 0.25f, false},
           {kStartedOver, kAny, 0, true, kNormal, 0.25f, false},  // the bar keeps its place
           {kProgress, kAny, 0.8f, false, kNormal, 0.8f, false},
           {kState, FlowState::kExtracting, 0, false, kNormal, 0.8f, false},
           {kProgress, kAny, 0.811f, false, kNormal, 0.811f, false},
           {kState, FlowState::kInstalling, 0, false, kNormal, 0.811f, false},
           {kProgress, kAny, 1.0f, false, kNormal, 1.0f, false},
           {kState, FlowState::kComplete, 0, false, kNone, 0, true},
           {kEnd, kAny, 0, false, kNone, 0, false},
           {kProgress, kAny, 0.5f, false, kNone, 0, false},  // nothing after the end
       }},
      {"completed in front of the user",
       {
           {kState, FlowState::kDownloading, 0, true, kBusy, 0, false},
           {kProgress, kAny, 0.8f, true, kNormal, 0.8f, false},
           {kState, FlowState::kExtracting, 0, true, kNormal, 0.8f, false},
           {kState, FlowState::kInstalling, 0, true, kNormal, 0.8f, false},
           {kState, FlowState::kComplete, 0, true, kNone, 0, false},
           {kState, FlowState::kEnded, 0, true, kNone, 0, false},
       }},
      {"fails in the download behind another window",
       {
           {kState, FlowState::kDownloading, 0, true, kBusy, 0, false},
           {kProgress, kAny, 0.5f, false, kNormal, 0.5f, false},
           {kQuestion, kAny, 0, false, kNormal, 0.5f, true},  // the quit question
           {kFatal, kAny, 0, false, kError, 0.5f, true},
           {kEnd, kAny, 0, false, kNone, 0, false},
       }},
      {"refused before the download",
       {
           {kState, FlowState::kChoosing, 0, true, kNone, 0, false},
           {kFatal, kAny, 0, true, kError, 1.0f, false},
           {kEnd, kAny, 0, true, kNone, 0, false},
       }},
      {"waits for the network before any byte came",
       {
           {kState, FlowState::kDownloading, 0, true, kBusy, 0, false},
           {kWait, kAny, 0, true, kPaused, 0.0f, false},
           {kGoOn, kAny, 0, true, kBusy, 0, false},
       }},
  };
  // Each road gets a fresh button and follower, so no state carries over between roads.
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    RecordingButton button;
    bool front = true;
    bool waiting = false;
    float bar = 0.0f;
    // The callback reads front by reference, so the follower sees each step's value whenever it
    // asks.
    CTaskbarFollow follow(&button, [&front] { return front; });
    int index = 0;
    for (const Step& step : road.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      front = step.front;
      // The flash count is taken before the step, so only a flash caused by this step counts.
      const int flashes = button.flashes;
      // Every record of the download says whether it waits, as the flow sends them.
      FlowProgress progress;
      progress.waiting = waiting;
      switch (step.input) {
        case kState: follow.OnState(step.state); break;
        case kProgress:
          progress.bar = step.bar;
          follow.OnProgress(progress);
          break;
        case kStartedOver:
          progress.bar = -1.0f;
          progress.startedOver = true;
          follow.OnProgress(progress);
          break;
        case kWait:
        case kGoOn:
          // The flow shows the last record again with the wait.
          waiting = step.input == kWait;
          progress.waiting = waiting;
          progress.bar = bar;
          follow.OnProgress(progress);
          break;
        case kQuestion: follow.OnPromptOpens(false); break;
        case kFatal: follow.OnPromptOpens(true); break;
        case kEnd: follow.OnEnded(); break;
      }
      // The last bar is updated after the switch. A wait or go-on therefore resends the value from
      // before it, and a restart leaves it untouched.
      if (step.input == kProgress) bar = step.bar;
      // The states are compared as ints, so a failure prints them as numbers.
      EXPECT_EQ(int(button.state), int(step.shows));
      if (step.shows == kNormal || step.shows == kPaused || step.shows == kError) {
        EXPECT_FLOAT_EQ(button.fraction, step.value);
      }
      EXPECT_EQ(button.flashes - flashes, step.flashes ? 1 : 0);
    }
  }
}

}  // namespace
