// A main window of the tests as the flow first shows it: the choosing panel
// only; it counts the clicks that reach its Install button.
#pragma once
#include <functional>
#include "ui/trans_window_ex.h"

namespace uitest {

class ChoosingWindow : public CTransWindowEx<ChoosingWindow> {
 public:
  void OnControlsCreated() override {
    for (const wchar_t* id : {L"id_panel_userdef", L"id_panel_download", L"id_panel_complete"})
      if (CBaseElementCtl* c = FindControl(id)) c->SetVisible(false);
    if (CBaseElementCtl* c = FindControl(L"id_install"))
      c->SetOnClick(HandlerRecord(std::function<int()>([this] {
        ++installClicks;
        return 0;
      })));
  }
  int installClicks = 0;
};

}  // namespace uitest
