// Clickable controls: the picture-strip push button and its check box,
// radio button, link, memory-load and tab kinds. One four-state machine
// (normal, down, hover, disabled), one paint routine with per-kind variants,
// clicks through the owner window.
#pragma once
#include <functional>
#include "ui/base_element.h"

enum { kButtonNormal = 0, kButtonDown = 1, kButtonHover = 2, kButtonDisabled = 3 };

class CButtonCtl : public CBaseElementCtl {
 public:
  CButtonCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  bool GetTitlePlacement(TitlePlacement* out) override;
  int FireClick() override;
  int FireRightClick() override;
  void SetHighlight() override;
  void ClearHighlight() override;
  virtual void SetIcon(HBITMAP bitmap);
  virtual int FirePressFromButton() { return FirePress(); }
  // Visible, enabled, not in its disabled state, and something to act on.
  bool AcceptsFocus() const override;
  // As a click: the press at once, the click from the posted message.
  void PressByKey() override;

  // State 0 when enabled, 3 when disabled; redraws when it changes.
  void SetButtonEnabled(bool on);
  void SetButtonState(int s);
  int GetButtonState() const { return buttonState; }

  bool pressed = false;
  int buttonState = kButtonNormal;
  HBITMAP image = nullptr;
  HBITMAP icon = nullptr;
  HBITMAP smallIcon = nullptr;
  COLORREF textColor = 0, hoverColor = 0, downColor = 0, disabledColor = 0;
  bool verticalStrip = false;
  int iconTextGap = 0;
  layout::Edges corner;
  HFONT font = nullptr;
  int textOffsetY = 0;
  COLORREF normalBorder = 0, normalFill = 0, hoverBorder = 0, hoverFill = 0, downFill = 0, downBorder = 0;
  bool highlight = false;

 protected:
  // Changes the state; redraws when it changed.
  void ChangeState(int s);
  // The caption's place when the last icon ends at lastIconRight (-1: none).
  TitlePlacement CaptionPlacement(int lastIconRight);
};

class CCheckBoxCtl : public CButtonCtl {
 public:
  CCheckBoxCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  bool GetTitlePlacement(TitlePlacement* out) override;

  // Ticks or clears the box as a click does.
  void PressByKey() override;

  bool IsChecked() const { return checked; }
  // Sets the check (and, unless disabled, the pressed state) without a
  // redraw; callers follow it with Invalidate(true).
  void SetChecked(bool on);

  bool checked = false;
};

class CHyperLinkCtl : public CButtonCtl {
 public:
  CHyperLinkCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;
  bool GetTitlePlacement(TitlePlacement* out) override;
  int FireClick() override;
  int IsLinkKind() override { return 1; }

  std::wstring url;
  COLORREF linkColor = 0, visitedColor = 0, linkHoverColor = 0;
  UINT textFormat = DT_LEFT | DT_VCENTER;
  HBITMAP linkIcon = nullptr;
  HFONT linkFont = nullptr;
};

class CRadioButtonCtl : public CButtonCtl {
 public:
  CRadioButtonCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Paint(HDC dc) override;

  void PressByKey() override;

  bool IsSelected() const { return selected; }
  // Like SetChecked of the check box: no redraw, nothing posted.
  void SetSelected(bool on);

  bool selected = false;
};

// A button whose eleven-frame icon shows the physical memory in use.
class CClrMemButton : public CButtonCtl {
 public:
  CClrMemButton(HWND owner, bool layered);

  void Paint(HDC dc) override;
  // Frame of the icon strip for a memory load in percent (load / 10 + 1).
  static int FrameForLoad(int load) { return load / 10 + 1; }
  // Re-reads the memory load on the next paint.
  void RefreshMemory() {
    refreshMemory = true;
    Invalidate(true);
  }

  int memoryFrame = -1;
  bool refreshMemory = true;
};

// Physical memory in use, in percent; tests replace the reader.
int ReadMemoryLoad();
void SetMemoryLoadReader(std::function<int()> reader);

class CTabListCtl;

// A button that stays selected inside its tab list.
class CTabCtl : public CButtonCtl {
 public:
  CTabCtl(HWND owner, bool layered);

  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void Invalidate(bool redraw) override;
  void PressByKey() override;

  bool IsSelected() const { return selected; }
  // Sets the selection (and, unless disabled, the pressed state) without a
  // redraw; the tab list follows it with Invalidate(true).
  void SetSelected(bool on);

  bool selected = false;
  CTabListCtl* tabList = nullptr;
  HBITMAP badge = nullptr;
};

// Opens a link's address; only http and https addresses are handed to the
// shell. Tests replace the opener to see the calls.
bool OpenLinkAddress(const std::wstring& url);
void SetLinkOpener(std::function<void(const std::wstring&)> opener);
