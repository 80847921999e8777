/*
 * Holds one window shape per FlowView, indexed by the enum's value. Each row names a control with
 * its visibility and enablement, and the window's ApplyView walks the rows.
 */
#include "installer/window/flow_views.h"

namespace {

// Rows left out of an initializer are zeroed, so their null id is where ApplyView stops. A height
// of 0 keeps the window's current size.
const FlowViewShape kViews[] = {
    // kViewMain: the main panel (the custom panel folded).
    {kWindowHeight,
     {{L"id_panel_main", 1, -1}, {L"id_panel_userdef", 0, -1}, {L"id_checkbox_savedata", 0, -1}}},
    // kViewCustom
    {kCustomWindowHeight,
     {{L"id_panel_main", 0, -1}, {L"id_panel_userdef", 1, -1}, {L"id_static_patherror", 0, -1}}},
    // kViewDownloading
    {kWindowHeight,
     {{L"id_panel_main", 0, -1},
      {L"id_panel_userdef", 0, -1},
      {L"id_panel_download", 1, -1},
      {L"id_static_tryshutdown", 0, -1},
      {L"id_static_downing", 1, -1},
      {L"id_static_installing", 0, -1}}},
    // kViewInstalling: closing is refused until the installation ends.
    {0,
     {{L"id_static_downing", 0, -1},
      {L"id_static_installing", 1, -1},
      {L"id_static_downing_size", 0, -1},
      {L"id_static_downing_speed", 0, -1},
      {L"id_static_downing_time", 0, -1},
      {L"id_close", -1, 0}}},
    // kViewComplete
    {0, {{L"id_panel_download", 0, -1}, {L"id_panel_complete", 1, -1}, {L"id_close", -1, 1}}},
};

// FlowViewOf indexes this table without a check, so a view added to the enum without a shape here
// fails to build.
static_assert(sizeof(kViews) / sizeof(kViews[0]) == kViewCount, "a shape for every view, in the enum's order");

}  // namespace

const FlowViewShape& FlowViewOf(FlowView view) { return kViews[view]; }
