// The skinned main window base: appears with an animation, handles the
// install flow's control messages, and ends the UI loop when it closes.
#pragma once
#include "ui/skin_window.h"

class CTransWindowExBase : public CSkinWindowBase {
 public:
  CTransWindowExBase();
  ~CTransWindowExBase() override;

  // Creates the window from the layout and shows it through the appearance
  // animation; returns the window handle, null on failure.
  HWND Create(HWND parent, const std::wstring& layoutName);
  bool IsAnimating() const { return animating; }

  LRESULT OnNcHitTest(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  virtual LRESULT OnNotifyMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnTabKeyMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnPressMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // Installation-folder check after each key in the folder field.
  virtual LRESULT OnCheckPathMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // The element part's timers: 101 goes to the controls, 512 ticks them.
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
  void DrawCaption(HDC dc) override;
  // Destroys the controls, lets the derived window clean up, destroys the
  // window and ends the UI loop.
  void CloseWindow() override;
  // Derived window: clean-up before the window goes.
  virtual void OnCloseCleanup() {}
  // Derived window: the window has finished appearing (told from the loop).
  virtual void OnAppeared() {}

  bool animating = false;
  RECT targetRect = {};
  RECT animRect = {};
  bool shaking = false;  // set by a derived window while it shakes

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
  const wchar_t* GetWndClassName() const override { return L"PlovexSkinMainWindow"; }
  void RenderLayered(int percent) override;
  // Shows the window, animated when `animating` and large enough, and
  // brings it to the foreground.
  void ShowAppearing();
  bool ForegroundOnCreate() const override { return false; }

 private:
  void ShowInFront();
  void OnAppearTimer(UINT_PTR id);
  bool DefersTooltip() const override { return appearing_; }
  bool DefersIcons() const override { return appearing_; }
  bool appearing_ = false;  // made by Create, which shows it through the appearance
  // The window has appeared: its tooltip, then the derived window's start.
  void FinishAppearing();
  // One animation frame: the cached picture stretched into `dest` (window
  // coordinates) on an empty canvas of the window's size.
  void DrawAnimationFrame(const RECT& dest, int percent);
  void ReleaseAnimationCache();

  CDibSurface animCache_;
  int animStep_ = 0;
};

// The main window base for a derived window class T.
template <class T>
class CTransWindowEx : public CTransWindowExBase {
 protected:
  T* Self() { return static_cast<T*>(this); }
};
