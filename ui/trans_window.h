// The skinned dialog window (the prompt dialog's base): can run modally in a
// nested loop of the UI thread, with an optional rounded-top region.
#pragma once
#include "base/message_loop.h"
#include "ui/skin_window.h"

class CTransWindow : public CSkinWindowBase {
 public:
  CTransWindow();
  ~CTransWindow() override;

  // Loads the layout and creates the (hidden) window owned by `parent`.
  bool Create(HWND parent, const std::wstring& layoutName);
  // Shows the window, disables its owner and runs a nested loop of the UI
  // thread until the window is destroyed; returns `result`. A window that
  // does not exist returns 0 at once.
  int DoModal();
  bool IsModal() const { return modalRunning_; }

  // Every message goes to every control's PreTranslate first.
  virtual LRESULT PreDispatchToControls(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // Destroys the controls and the window and ends the modal run.
  void CloseWindow() override;
  // The element part's timers: 101 goes to the controls, 512 ticks them.
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
  const wchar_t* GetWndClassName() const override { return L"PlovexSkinDialog"; }

 private:
  base::MessageLoop::LayerLoop* modalLoop_ = nullptr;
  bool modalRunning_ = false;
};
