// What the main window shows in each of its views: one table, applied by the
// window's ApplyView. Which controls show, hide or stay, which are enabled,
// and the window's client height.
#pragma once

#include "installer/window/flow_window_size.h"

enum FlowView { kViewMain, kViewCustom, kViewDownloading, kViewInstalling, kViewComplete, kViewCount };

// Views of the window: which controls show (1), hide (0) or stay (-1), and
// which are enabled; the window's client height (0: unchanged).
struct FlowViewRow {
  const wchar_t* id;
  signed char visible;
  signed char enabled;
};
struct FlowViewShape {
  int height;
  FlowViewRow rows[8];
};

const FlowViewShape& FlowViewOf(FlowView view);
