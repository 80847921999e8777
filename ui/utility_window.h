// The hidden utility window of the process: carries the single-instance
// identity, creates the main window, and relays the messages that reach the
// main window through it (a pop-up editor closed, another instance started).
#pragma once
#include <windows.h>
#include <functional>
#include <memory>
#include <string>
#include "ui/window_impl.h"

// Title and user-data value a second instance looks for.
extern const wchar_t kUtilityWindowTitle[];
const LONG_PTR kUtilityWindowMark = 0x6F9E139A;

// What the utility window needs from the main window.
class IMainWindowHost {
 public:
  virtual ~IMainWindowHost() = default;
  // Creates and shows the main window (no owner) from the layout.
  virtual bool CreateMainWindow(const std::wstring& layoutName) = 0;
  // A layered edit's pop-up editor was closed (its window is already gone).
  virtual void OnEditPopupClosed(HWND popup) = 0;
  // Another instance of the program was started.
  virtual void OnAnotherInstance() = 0;
};

class CUtilityWindow : public CWindowImplBase {
 public:
  // The process's one utility window object (made on first use).
  static CUtilityWindow& Get();

  // How the main window object is made; without one, a plain skinned main
  // window that shows the layout and closes on its close button is used.
  void SetMainWindowFactory(std::function<IMainWindowHost*()> factory) { factory_ = std::move(factory); }

  // Initialises the drawing resources and creates the window, which creates
  // the main window for Global().languageCode; false when either fails.
  bool Create();
  // Destroys the window, releases the main window object and the drawing resources.
  void Destroy();
  // The run is ending: a second start no longer finds this instance to hand
  // over to (it waits for this process's end and runs as the first).
  void Retire();
  IMainWindowHost* MainWindow() const { return main_.get(); }

  CUtilityWindow();
  ~CUtilityWindow() override;

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  const wchar_t* GetWndClassName() const override;

 private:
  std::function<IMainWindowHost*()> factory_;
  std::unique_ptr<IMainWindowHost> main_;
  std::wstring className_;
  bool resourcesInitialized_ = false;
};
