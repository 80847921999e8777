// The install flow's state: the stage the window shows, and the sub-states
// of the package, of its unpacking and of an earlier installation. Which
// stage a state shows and what a close does there is one table
// (flow_state.cpp); so are the moves between states.
#pragma once

enum class FlowState {
  kOpening,      // the window's opening has not finished: every action is refused
  kPreparing,    // the environment checks and the earlier installation, on the file thread
  kChoosing,     // the main or custom panel: Install may be clicked
  kDownloading,  // the package is being fetched and checked
  kExtracting,   // the package becomes files in the install folder
  kInstalling,   // the product's installers run
  kComplete,     // the Start button shows
  kEnded,        // closed, failed or the player started: nothing moves after it
};
const int kFlowStateCount = 8;

// Where the package stands.
enum class PackagePhase {
  kUnknown,        // the query has not answered
  kKnown,          // its URL and size are known (the probe may still be out)
  kWaitingForUrl,  // the download stage began before the answer: it waits for it
  kFetching,       // the download runs
  kArrived,        // every byte is in; the unpacker (or the check) judges them
  kReady,          // checked, or staged with a matching MD5: the installation may begin
};

// How the package becomes files.
enum class UnpackRoad {
  kNone,           // nothing unpacked yet (streaming starts with the first bytes)
  kStreaming,      // unpacked into the staging folder while it arrives
  kAfterDownload,  // checked first, then unpacked (no ranges, the fallback, "-nooverlap", a refusal)
  kStaged,         // every file is staged and the MD5 matched
  kCommitting,     // the staged files move in (or the extraction after the download runs)
  kInPlace,        // the new files are in the install folder
};

// What becomes of an earlier installation.
enum class OldInstall {
  kNone,                 // there is none
  kUpgraded,             // installed over; its shortcuts stay ("-auto")
  kStandardShortcutsGo,  // installed over, its data kept; its standard-named shortcuts go
  kAllShortcutsGo,       // its data is not kept: every shortcut to its player goes
};

// The stage the window shows.
enum class FlowStage {
  kChoosing = 1,
  kDownloading = 2,
  kInstalling = 3,
  kComplete = 4,
};

// Where a close request comes from.
enum class CloseSource { kCloseButton, kSystemMenu };

// What a close request does.
enum class CloseRule {
  kAskQuit,         // the dialog's own quit question; yes ends the flow
  kAskDownloading,  // the download's question; yes stops the download and ends the flow
  kRefuse,          // the files are changing: the window shakes
  kClose,           // the installation is complete (or ended): the window closes
  kNothing,         // the flow has ended
};

struct StateRow {
  FlowState state;
  bool packageReady;  // the package is checked (a download stage that waits behind a prompt)
  FlowStage stage;
  CloseRule close;
};
// The row of a state (and, while downloading, of whether the package is ready).
const StateRow& StateRowOf(FlowState state, bool package_ready);

// Whether the flow may move from `from` to `to`.
bool IsFlowMove(FlowState from, FlowState to);
const char* FlowStateName(FlowState state);
