// Text and picture control, and the download progress bar.
#pragma once
#include "ui/base_element.h"

class CStaticCtl : public CBaseElementCtl {
 public:
  CStaticCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void Paint(HDC dc) override;

  HBITMAP background = nullptr;
  HBITMAP icon = nullptr;
  HFONT font = nullptr;
  COLORREF textColor = 0;
  UINT textFormat = DT_LEFT | DT_VCENTER;
  bool viewport = false;
  int scrollY = 0;
  bool pressed = false;
};

class CProgressCtl : public CBaseElementCtl {
 public:
  CProgressCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void Paint(HDC dc) override;
  // The fraction done, 0 to 1 (not clamped); redraws.
  void SetProgress(float fraction);
  float GetProgress() const { return value; }

  HBITMAP background = nullptr;
  HBITMAP barImage = nullptr;
  HBITMAP glowImage = nullptr;
  int glowOffset = 0;
  int barWidth = 0;
  COLORREF backColor = RGB(53, 53, 61);
  COLORREF barColor = RGB(144, 197, 38);
  float value = 0.0f;
};
