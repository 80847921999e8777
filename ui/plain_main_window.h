// A plain skinned main window: shows its layout, closes on `id_close`,
// minimises on `id_btn_min` and comes forward when another instance starts.
// Used until the install flow provides its own main window.
#pragma once
#include "ui/trans_window_ex.h"
#include "ui/utility_window.h"

class CPlainMainWindow : public CTransWindowEx<CPlainMainWindow>, public IMainWindowHost {
 public:
  CPlainMainWindow();
  ~CPlainMainWindow() override;

  bool CreateMainWindow(const std::wstring& layoutName) override;
  void OnEditPopupClosed(HWND popup) override;
  void OnAnotherInstance() override;
  void OnControlsCreated() override;
};
