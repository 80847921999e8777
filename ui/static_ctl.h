// Text and picture controls (static text, animated picture, frame-strip
// picture, caption with a rule) and the download progress bar.
#pragma once
#include <vector>
#include "ui/base_element.h"

namespace Gdiplus {
class Image;
}

class CStaticCtl : public CBaseElementCtl {
 public:
  CStaticCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void Paint(HDC dc) override;
  bool GetTitlePlacement(TitlePlacement* out) override;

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
  // The percentage ("42.5%") and where it is drawn.
  std::wstring PercentText() const;
  TitlePlacement PercentPlacement() const;

  HBITMAP background = nullptr;
  HBITMAP barImage = nullptr;
  HBITMAP glowImage = nullptr;
  int glowOffset = 0;
  int barWidth = 0;
  COLORREF backColor = RGB(53, 53, 61);
  COLORREF barColor = RGB(144, 197, 38);
  float value = 0.0f;
};

// An animated picture (GIF) played on the owner's timer 101. The picture
// comes from the process-wide animation path (Global().animationImagePath).
class CGifAnim : public CBaseElementCtl {
 public:
  CGifAnim(HWND owner, bool layered);
  ~CGifAnim() override;

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void Paint(HDC dc) override;
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

  bool HasPicture() const { return picture != nullptr; }
  bool TimerStarted() const { return timerStarted; }

  Gdiplus::Image* picture = nullptr;
  int frameCount = 0;
  std::vector<int> delays;  // hundredths of a second per frame
  int currentFrame = 0;
  bool pressed = false;
  // Read from the layout, not drawn.
  HBITMAP image = nullptr;
  HBITMAP icon = nullptr;
  COLORREF textColor = 0;
  HFONT font = nullptr;
  bool viewport = false;
  UINT textFormat = DT_LEFT | DT_VCENTER;

 private:
  // First paint: loads the picture, its frames and delays, starts the timer.
  void LoadOnce();
  bool loadTried = false;
  bool timerStarted = false;
};

// A picture strip of ten frames side by side with an icon and a text.
class CDUIGoRound : public CBaseElementCtl {
 public:
  CDUIGoRound(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void Paint(HDC dc) override;
  // The next paint steps to the following frame.
  void Advance() {
    advance = true;
    Invalidate(true);
  }

  HBITMAP background = nullptr;
  HBITMAP icon = nullptr;
  HFONT font = nullptr;
  COLORREF textColor = 0;
  UINT textFormat = 0;
  bool advance = false;
  int frameIndex = 0;
};

// A caption followed by a horizontal rule to the right edge.
class COptionLineCtl : public CBaseElementCtl {
 public:
  COptionLineCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void Paint(HDC dc) override;

  HFONT font = nullptr;
  COLORREF textColor = 0;
  COLORREF lineColor = 0;
};
