// The downloader's main window: a view of the install flow
// (installer/install_flow.h). It draws the panels the flow's state maps to
// (installer/flow_views.h), shows the flow's progress and prompts, and
// forwards the user's clicks as commands; it decides nothing about the
// installation. UI thread only.
#pragma once
#include <windows.h>
#include <memory>
#include <string>

#include "installer/window/banner_carousel.h"
#include "installer/window/download_figures.h"
#include "installer/window/flow_views.h"
#include "installer/flow/install_flow.h"
#include "installer/window/taskbar_follow.h"
#include "installer/window/window_shake.h"
#include "ui/taskbar_button.h"
#include "ui/trans_window_ex.h"
#include "ui/utility_window.h"

// Private message of the main window, accepted and ignored.
const UINT kMsgIgnored = 0x1120E;

class CWebGameWindowEx : public CTransWindowEx<CWebGameWindowEx>,
                         public InstallFlowObserver,
                         public FlowTrace,
                         public IMainWindowHost {
 public:
  // The window of `flow` (owned by the caller, alive longer than the window).
  CWebGameWindowEx(CInstallFlow* flow, const RunSettings& settings);
  ~CWebGameWindowEx() override;

  // IMainWindowHost
  bool CreateMainWindow(const std::wstring& layoutName) override;
  void OnEditPopupClosed(HWND popup) override;
  // Restore on hand-over: a second start brings this window forward.
  void OnAnotherInstance() override;

  // Window base hooks.
  void OnControlsCreated() override;
  void OnAppeared() override;
  void OnCloseCleanup() override;
  LRESULT OnCheckPathMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  // Paints the banner carousel over the background.
  void DrawBackground(HDC dc) override;

  // State read by the whole-program tests.
  int stage() const { return static_cast<int>(flow_->stage()); }
  bool abortFlag() const { return flow_->stopped(); }
  bool overlayInstall() const { return flow_->overlayInstall(); }
  int downloadMode() const { return static_cast<int>(flow_->downloadMode()); }
  const CInstallFlow& flow() const { return *flow_; }
  float progressValue() const;
  bool carouselOn() const { return carousel_.on(); }
  int carouselPicture() const { return carousel_.picture(); }
  int carouselAlpha() const { return carousel_.alpha(); }

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;

 private:
  // InstallFlowObserver
  void OnFlowState(FlowState state) override;
  void OnFlowProgress(const FlowProgress& progress) override;
  void AskUser(const FlowPrompt& prompt, std::function<void(bool yes)> answer) override;
  void OnCloseRefused() override;
  void OnFlowEnded(FlowEnd end) override;
  // FlowTrace, and the window's own points.
  void OnFlowEvent(const char* event) override;

  // Control helpers.
  CBaseElementCtl* Control(const wchar_t* id) { return FindControl(id); }
  void Show(const wchar_t* id, bool on);
  void Enable(const wchar_t* id, bool on);
  bool IsChecked(const wchar_t* id);
  void SetChecked(const wchar_t* id, bool on);
  void SetText(const wchar_t* id, const std::wstring& text);
  void Redraw();
  void SizeWindow(int w, int h);
  // Shows, hides and enables the controls of `view` and sizes the window.
  void ApplyView(FlowView view);
  void ShowChoosing();
  void ShowComplete();
  void SetBar(float value);
  // Size, speed and time left of the download at `fraction` of `total`.
  void ShowDownloadFigures(float fraction, uint64_t total);

  // User actions.
  int OnMinimizeClick();
  int OnLicenceBox(const wchar_t* box, const wchar_t* button);
  int OnOpenCustomPanel();
  int OnFoldCustomPanel();
  int OnBrowse();
  int OnInstallClick();
  bool ValidateInstallPathText(const std::wstring& text);
  void Shake();
  void OnShakeTimer();
  void BringToFront();
  // The user sees the window (or one of its prompts) now.
  bool InFront() const;
  void CarouselStep();
  void PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms = 0);

  CInstallFlow* flow_;
  const RunSettings settings_;
  bool customPanelOpen_ = false;
  bool pathValid_ = true;
  CBannerCarousel carousel_;
  CDownloadFigures figures_;
  int figuresShown_ = 0;  // which of size, speed and time left are shown
  CWindowShake shake_;
  CSystemTaskbarButton taskbarButton_;
  CTaskbarFollow taskbar_;
  base::WeakOwner weakOwner_;
};

// Registers the main window of `flow` with the utility window; called before
// the utility window is created.
void RegisterInstallFlow(CInstallFlow* flow, const RunSettings& settings);
