// The skinned window: a borderless top-level window whose whole surface is
// rendered by the toolkit into a 32-bit bitmap with per-pixel alpha and
// handed to the system with UpdateLayeredWindow. Built from a layout
// resource; owns its controls and turns window messages into control calls.
#pragma once
#include <windows.h>
#include <string>
#include "base/message_pump.h"
#include "ui/accessible_window.h"
#include "ui/base_element.h"
#include "ui/control_factory.h"
#include "ui/control_list.h"
#include "ui/dib_surface.h"
#include "ui/display_dpi.h"
#include "ui/keyboard_focus.h"
#include "ui/window_impl.h"

// The window part: the system window, the message map and the layered
// drawing state.
class CUpdateWindowBase : public CWindowImplBase {
 public:
  CUpdateWindowBase();
  ~CUpdateWindowBase() override;

  virtual void DrawBackground(HDC dc) = 0;
  virtual void DrawControls(HDC dc) = 0;

  // The display's current colour depth is exactly 32 bits per pixel.
  static bool Is32BitDisplay();
  bool HasLayeredDrawing() const { return updateLayered != nullptr; }
  BYTE LastConstantAlpha() const { return blend.SourceConstantAlpha; }

 protected:
  typedef BOOL(WINAPI* UpdateLayeredFn)(HWND, HDC, POINT*, SIZE*, HDC, POINT*, COLORREF, BLENDFUNCTION*, DWORD);

  // The window part's step of WM_CREATE.
  void InitLayeredDrawing();
  // Hands `source` (w x h) to the system at the window's place with the
  // constant alpha; adds the layered style first when it is missing.
  bool PushLayered(HDC source, int w, int h, int x, int y, BYTE alpha);

  BLENDFUNCTION blend;
  UpdateLayeredFn updateLayered = nullptr;
  HMODULE user32 = nullptr;
};

class CSkinWindowBase : public base::MessageFilter, public CBaseElementCtl, public CUpdateWindowBase {
 public:
  explicit CSkinWindowBase(ControlContainer kind);
  ~CSkinWindowBase() override;

  // Loads the layout resource (type "xml") and creates the window and its
  // controls; false when the layout is missing or its root is not `window`.
  bool CreateFromLayout(HWND parent, const std::wstring& layoutName);
  // The same from an already parsed document's root element.
  bool CreateFromElement(HWND parent, TiXmlElement* root);

  CControlList& Controls() { return controls; }
  // The display scale the window is drawn at; its layout, controls and
  // hit tests stay in layout pixels, its size and drawing are scaled.
  int Dpi() const { return dpi; }
  int ToDevice(int layoutPixels) const { return ScaleToDpi(layoutPixels, dpi); }
  int ToLayout(int devicePixels) const { return ScaleFromDpi(devicePixels, dpi); }
  bool IsDialog() const { return containerKind == ControlContainer::PromptWindow; }
  // The child id a screen reader knows `control` by (0 when none).
  LONG AccessibleChildId(const CBaseElementCtl* control) const {
    return accessible_ ? accessible_->ChildId(control) : CHILDID_SELF;
  }
  // Gives `control` the focus; the keyboard also lets it act on that
  // (the folder field opens its editor). Redraws when the focus moved.
  void ChangeFocus(CBaseElementCtl* control, bool byKeyboard);
  // Moves the window to another scale (WM_DPICHANGED gives the rectangle
  // the system suggests; without one the window keeps its top-left).
  void ApplyDpi(int newDpi, const RECT* suggested);
  CBaseElementCtl* FindControl(const std::wstring& controlId) { return controls.FindControl(controlId); }
  HWND GetTooltip() const { return tooltip; }
  // Renders the whole window (frame, caption, controls) into a fresh
  // canvas of the window's size, exactly as a layered push would.
  bool RenderTo(CDibSurface& surface);

  // Message filter: feeds the tooltip.
  BOOL PreTranslateMessage(MSG* msg) override;

  virtual void DrawDefaultBackground(HDC dc);
  virtual void DrawFrame(HDC dc);
  virtual void DrawCaption(HDC dc);
  virtual LRESULT OnNcHitTest(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnCreate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnDestroy(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnSize(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnKeyDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnKeyUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnNcLButtonDblClk(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnNcMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnLButtonDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnLButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnRButtonDown(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnRButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnMouseMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnMouseLeave(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnCommand(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnActivate(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnClose(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnMove(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnGetMinMaxInfo(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnGetIcon(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnSetCursorMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnTooltipMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnMouseWheel(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnClickMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnRightClickMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  virtual LRESULT OnFocusControlMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // A radio button was selected: the other radio buttons of its container
  // (its group) are cleared.
  virtual LRESULT OnRadioSelectMessage(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  // Hooks of the creation sequence.
  virtual void AdjustCreateRect() {}
  virtual void BeforeCreateWindow() {}
  virtual void OnControlsCreated() {}
  virtual void OnWindowCreated() {}
  // Whether the window is brought to the foreground as it is made (a window
  // that shows itself at once does so as it shows: under Wine the call on a
  // window not yet shown took 8-11 ms of the start).
  virtual bool ForegroundOnCreate() const { return true; }
  // Ends the window: destroys the controls and the system window.
  virtual void CloseWindow() = 0;
  virtual void SetWindowIcons();
  virtual void CreateChildControls();
  virtual void ApplyRoundCorner(bool on);

  void ParseAttributes(TiXmlElement* element) override;
  void DrawBackground(HDC dc) override;
  void DrawControls(HDC dc) override;

  std::wstring layoutName;
  TiXmlElement* rootElement = nullptr;  // valid while the layout is applied
  CControlList controls;
  // Which control the keyboard acts on (Tab, Shift+Tab, Enter, Space).
  CKeyboardFocus keyboardFocus{controls};
  HWND tooltip = nullptr;
  int minWidth = 0, minHeight = 0, titleHeight = 0;
  bool center = false;
  int roundCorner = 0;
  bool resizable = false;
  bool maximizeOnDoubleClick = false;
  bool active = false;
  std::wstring iconName;
  HBITMAP resizeImage = nullptr;
  HBITMAP titleImage = nullptr;
  HBITMAP frameImage = nullptr;
  layout::Edges frameCorner;
  HBITMAP frameBackImage = nullptr;
  layout::Edges frameBackCorner;
  layout::Edges frameBackPos;
  HBITMAP logoImage = nullptr;
  int result = 0;
  int dpi = kLayoutDpi;

 protected:
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) override;
  const wchar_t* GetWndClassName() const override { return L"PlovexSkinWindow"; }
  // UIM_REDRAW: render and push at `percent` opacity.
  virtual void RenderLayered(int percent);
  void DropQueuedRedraws(LPARAM opacity);
  // Centres on the visible owner, else on the work area of the nearest monitor.
  void CenterWindow();
  // Hit test shared by both bases: `captionTopMargin` pixels at the top are
  // not caption; `borderWidth` pixels at the edges size the window.
  LRESULT HitTestAt(int x, int y, int captionTopMargin, int borderWidth);
  // Deferred control messages carry a control pointer: act only on controls
  // that still exist.
  CBaseElementCtl* LiveControl(WPARAM wParam) const;
  void OnPaintMessage();
  // The tooltip window and its one tool over the whole window (loads the
  // common controls on first use).
  void CreateTooltip();
  // The main window makes its tooltip once it has appeared: nobody points
  // at a window before, and the library is the costliest part of a start.
  virtual bool DefersTooltip() const { return false; }
  // The main window sets its icons right after its first frame: handing
  // them to the window system cost about 6 ms before it.
  virtual bool DefersIcons() const { return false; }
  // Tab, Shift+Tab, Enter, Space and Esc; false for every other key.
  bool HandleFocusKey(UINT key, LPARAM lParam);
  // Tab (forward) or Shift+Tab.
  void StepFocus(bool forward);
  // The focus mark around the focused control, in the skin's colours.
  void DrawFocusMark(HDC dc);

  ControlContainer containerKind;
  bool sizedOnce = false;
  HICON bigIcon = nullptr;

 private:
  base::MessagePumpForUI* filterPump_ = nullptr;
  // What screen readers are given (from creation to destruction).
  CAccessibleWindow* accessible_ = nullptr;
};

// Style used when a layout gives none (child, visible, clip siblings and
// children), as window implementations default to.
const DWORD kDefaultChildStyle = 0x56000000;
