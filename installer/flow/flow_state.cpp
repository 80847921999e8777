/*
 * Holds the install flow's state table, the state names and the allowed moves, all checked against
 * kFlowStateCount at compile time. StateRowOf finds a state's row by its enum value, and uses a
 * separate row for a download whose package is ready. IsFlowMove admits only the forward steps
 * listed in kMoves, plus a move into kEnded from any state except kEnded itself. FlowStateName
 * gives the name used in log lines.
 */
#include "installer/flow/flow_state.h"

namespace {

// One row per state, in the enum's order; the download stage has a second
// row for a package that is ready behind an open prompt.
constexpr StateRow kStates[] = {
    {FlowState::kOpening, false, FlowStage::kChoosing, CloseRule::kAskQuit},
    {FlowState::kPreparing, false, FlowStage::kChoosing, CloseRule::kAskQuit},
    {FlowState::kChoosing, false, FlowStage::kChoosing, CloseRule::kAskQuit},
    {FlowState::kDownloading, false, FlowStage::kDownloading, CloseRule::kAskDownloading},
    {FlowState::kExtracting, false, FlowStage::kInstalling, CloseRule::kRefuse},
    {FlowState::kInstalling, false, FlowStage::kInstalling, CloseRule::kRefuse},
    {FlowState::kComplete, false, FlowStage::kComplete, CloseRule::kClose},
    {FlowState::kEnded, false, FlowStage::kChoosing, CloseRule::kNothing},
};
// Checked at compile time so that indexing kStates by enum value always yields that state's row;
// for example, kStates[3] must be kDownloading.
constexpr bool RowsInStateOrder() {
  for (int i = 0; i < kFlowStateCount; ++i)
    if (static_cast<int>(kStates[i].state) != i) return false;
  return true;
}
static_assert(sizeof(kStates) / sizeof(kStates[0]) == kFlowStateCount, "a row for every state");
static_assert(RowsInStateOrder(), "the rows follow the states' order");

// With a ready package, the download stage shows the installing stage and refuses a close, just as
// extracting does.
const StateRow kDownloadedRow = {FlowState::kDownloading, true, FlowStage::kInstalling, CloseRule::kRefuse};

const char* const kNames[] = {"opening", "preparing", "choosing", "downloading",
                              "extracting", "installing", "complete", "ended"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kFlowStateCount, "a name for every state");

// The moves of the flow, one row each; everything else is refused. Every
// state may end.
const struct {
  FlowState from;
  FlowState to;
} kMoves[] = {
    {FlowState::kOpening, FlowState::kPreparing},     {FlowState::kPreparing, FlowState::kChoosing},
    {FlowState::kChoosing, FlowState::kDownloading},  {FlowState::kDownloading, FlowState::kExtracting},
    {FlowState::kExtracting, FlowState::kInstalling}, {FlowState::kInstalling, FlowState::kComplete},
};

}  // namespace

const StateRow& StateRowOf(FlowState state, bool package_ready) {
  if (state == FlowState::kDownloading && package_ready) return kDownloadedRow;
  return kStates[static_cast<int>(state)];
}

// kEnded is final, so even kEnded to kEnded is refused; kChoosing to kExtracting is refused
// because no row links the two.
bool IsFlowMove(FlowState from, FlowState to) {
  if (from == FlowState::kEnded) return false;
  if (to == FlowState::kEnded) return true;
  for (const auto& move : kMoves)
    if (move.from == from && move.to == to) return true;
  return false;
}

// Indexes without a range check, so the state must be one of the eight defined values.
const char* FlowStateName(FlowState state) { return kNames[static_cast<int>(state)]; }
