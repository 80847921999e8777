/*
 * Drawn controls that live inside a skinned window: a static text-and-picture control, a progress
 * bar with a percentage label, a GDI+ animated picture, a ten-frame picture strip and a caption
 * with a rule. Each reads its look from a layout element in ParseAttributes, which starts with
 * ParseCommonAttributes. Each draws itself in Paint only while visible. The animated picture loads
 * on its first paint and advances on the owner window's animation timer, while the strip steps one
 * frame per Advance call. The clickable controls turn a press followed by a release into
 * PostClick.
 */
#include "ui/static_ctl.h"
#include "ui/accessible_window.h"
#include <objidl.h>
#include <cstdio>
#include <gdiplus.h>
#include "app/global.h"
#include "ui/bitmap_util.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"

// ---- static -------------------------------------------------------------------

CStaticCtl::CStaticCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  // The default font stays unless a font attribute in the layout replaces it.
  font = GDIResource().GetDefaultFont();
}

void CStaticCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  CGDIResource& gdi = GDIResource();
  background = ReadImageAttribute(e, "background");
  textColor = ReadColorAttribute(e, "color");
  icon = ReadImageAttribute(e, "icon");
  // Each font attribute that is set replaces the font; a later one wins.
  if (ReadIntAttribute(e, "bigfont") != 0) font = gdi.GetBigFont();
  if (ReadIntAttribute(e, "samllfont") != 0) font = gdi.GetSmallFont();
  if (ReadIntAttribute(e, "msgboxtitlefont") != 0) font = gdi.GetPromptTitleFont();
  if (ReadIntAttribute(e, "samllerfont") != 0) font = gdi.GetSmallerFont();
  if (ReadIntAttribute(e, "titlefount") != 0) font = gdi.GetTitleFont();
  // A nonzero viewport makes Paint shift the title up by scrollY pixels.
  viewport = ReadIntAttribute(e, "viewport") != 0;
  textFormat = ParseTextAlignment(ReadStringAttribute(e, "textAlignment"));
  // A picture without words (the logo) is decoration: a reader skips it.
  accessibleHidden = (background || icon) && title.empty() && tip.empty();
}

void CStaticCtl::OnLButtonDown(UINT, int, int) {
  // A press counts only while the control is visible, and OnLButtonUp posts a click only after
  // such a press.
  if (visible) pressed = true;
}

void CStaticCtl::OnLButtonUp(UINT, int, int) {
  if (!visible) return;
  if (pressed) PostClick();
  // The press is cleared after every visible release, so each press gives at most one click.
  pressed = false;
}

// Paint places its title through this method, so the text rect and font are decided in one place.
bool CStaticCtl::GetTitlePlacement(TitlePlacement* out) {
  out->font = font;
  out->rect = GetRect();
  UINT format = 0;
  if (icon) {
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    // Text starts 2 px past the icon: a 16-px-wide icon moves the left edge 18 px to the right.
    out->rect.left += iw + 2;
    format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  }
  // The icon's single-line ellipsis format applies only when textFormat is 0; any nonzero
  // textFormat, including the default DT_LEFT | DT_VCENTER, wins.
  out->flags = textFormat ? textFormat : format;
  return true;
}

void CStaticCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  if (icon) {
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    // The icon is centred vertically: with height 30 and a 16-px icon it is drawn at top + 7.
    gdi.DrawImage(dc, icon, left, top + (height - ih) / 2, iw, ih, kDrawAlphaBlend, 255);
  }
  if (!title.empty()) {
    TitlePlacement place;
    GetTitlePlacement(&place);
    RECT tr = place.rect;
    UINT flags = place.flags;
    POINT oldOrigin = {};
    if (viewport) {
      // Moving the origin by -scrollY draws the text scrollY pixels higher; growing the bottom by
      // the same amount keeps the lines that scroll into view inside the rect.
      OffsetViewportOrgEx(dc, 0, -scrollY, &oldOrigin);
      tr.bottom += scrollY;
    }
    if (PaintsLayered())
      gdi.DrawAlphaText(dc, title, tr, font, textColor, flags);
    else
      gdi.DrawText(dc, title, tr, font, textColor, flags);
    // The origin is restored so that later drawing on this dc is not shifted.
    if (viewport) SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
  }
  // The background is drawn last, on top of the icon and the title.
  if (background) gdi.DrawImageInRect(dc, background, GetRect(), kDrawAlphaBlend, 255);
}

// ---- progress -----------------------------------------------------------------

CProgressCtl::CProgressCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) { enabled = false; }

void CProgressCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  background = ReadImageAttribute(e, "background");
  barImage = ReadImageAttribute(e, "progress");
  barWidth = ReadIntAttribute(e, "progress_width");
  glowImage = ReadImageAttribute(e, "image");
  glowOffset = ReadIntAttribute(e, "lightpointdela");
}

void CProgressCtl::SetProgress(float fraction) {
  // Screen readers hear the whole percentage when it changes, not each step.
  bool told = int(value * 100.0f + 0.5f) != int(fraction * 100.0f + 0.5f);
  value = fraction;
  // The bar is redrawn on every change, even when no event is raised.
  Invalidate(true);
  if (told) RaiseAccessibleEvent(this, EVENT_OBJECT_VALUECHANGE);
}

void CProgressCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  int L = left, T = top, H = height;
  if (background) {
    // The background image is stretched to barWidth, not to the control's own width.
    gdi.DrawImage(dc, background, L, T, barWidth, H, kDrawAlphaBlend, 255);
  } else {
    RECT track = {L, T, L + barWidth, T + H};
    if (PaintsLayered())
      gdi.DrawAlphaRoundRect(dc, track, backColor, backColor);
    else
      gdi.DrawRect(dc, track, backColor, backColor);
  }
  // Example: barWidth 200 and value 0.333 give 66 px; because SetProgress does not clamp, a value
  // of 1.2 gives 240.
  int length = int(float(barWidth) * value);  // truncated toward zero
  if (length > 0) {
    if (barImage) {
      int bw, bh;
      BitmapSize(barImage, &bw, &bh);
      // The bar image keeps its own bitmap height; only its width follows the progress.
      gdi.DrawImage(dc, barImage, L, T, length, bh, kDrawAlphaBlend, 255);
    } else {
      RECT bar = {L, T, L + length, T + H};
      if (PaintsLayered())
        gdi.DrawAlphaRect(dc, bar, barColor, barColor);
      else
        gdi.DrawRect(dc, bar, barColor, barColor);
    }
  }
  // The label is drawn on every paint, as "0.0%" when nothing is done.
  std::wstring percent = PercentText();
  TitlePlacement place = PercentPlacement();
  if (PaintsLayered())
    gdi.DrawAlphaText(dc, percent, place.rect, place.font, RGB(255, 255, 255), place.flags);
  else
    gdi.DrawText(dc, percent, place.rect, place.font, RGB(255, 255, 255), place.flags);
}

std::wstring CProgressCtl::PercentText() const {
  wchar_t percent[24];
  // With value 0.425 this gives "42.5%"; %% writes the literal percent sign. The 24-character
  // buffer includes the terminator.
  swprintf(percent, 24, L"%.1f%%", double(value) * 100.0);
  return percent;
}

TitlePlacement CProgressCtl::PercentPlacement() const {
  // Under the end of the bar; wide enough for "100.0%" in every language's face.
  TitlePlacement place;
  place.font = GDIResource().GetDefaultFont();
  // The rect runs from barWidth - 24 to barWidth + 43 (67 px wide) and is 24 px tall, starting 20
  // px below top.
  place.rect = RECT{barWidth - 24, top + 20, barWidth + 43, top + 44};
  place.flags = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  return place;
}

// ---- animated picture -----------------------------------------------------------

CGifAnim::CGifAnim(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  font = GDIResource().GetDefaultFont();
}

CGifAnim::~CGifAnim() {
  // The timer is killed only if LoadOnce started it and the owner window still exists; the picture
  // is owned by this control.
  if (timerStarted && ownerWindow && IsWindow(ownerWindow)) KillTimer(ownerWindow, kControlAnimationTimer);
  delete picture;
}

void CGifAnim::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  CGDIResource& gdi = GDIResource();
  image = ReadImageAttribute(e, "image");
  textColor = ReadColorAttribute(e, "color");
  icon = ReadImageAttribute(e, "icon");
  if (ReadIntAttribute(e, "bigfont") != 0) font = gdi.GetBigFont();
  if (ReadIntAttribute(e, "samllfont") != 0) font = gdi.GetSmallFont();
  if (ReadIntAttribute(e, "samllerfont") != 0) font = gdi.GetSmallerFont();
  viewport = ReadIntAttribute(e, "viewport") != 0;
  textFormat = ParseTextAlignment(ReadStringAttribute(e, "textAlignment"));
  // An animation draws no words: decoration unless the layout names it.
  accessibleHidden = tip.empty();
}

void CGifAnim::OnLButtonDown(UINT, int, int) {
  if (visible) pressed = true;
}

void CGifAnim::OnLButtonUp(UINT, int, int) {
  if (!visible) return;
  if (pressed) PostClick();
  pressed = false;
}

void CGifAnim::LoadOnce() {
  // loadTried is set before any check can fail, so a missing or unreadable file is tried only
  // once; later paints then return on the null picture.
  if (loadTried) return;
  loadTried = true;
  // The path is process-wide, so every instance of this control shows the same picture.
  const std::wstring& path = Global().animationImagePath;
  if (path.empty()) return;
  Gdiplus::Image* loaded = Gdiplus::Image::FromFile(path.c_str());
  // A picture that fails to load or has zero width is discarded, and picture stays null.
  if (!loaded || loaded->GetLastStatus() != Gdiplus::Ok || loaded->GetWidth() == 0) {
    delete loaded;
    return;
  }
  picture = loaded;
  GUID dimension = Gdiplus::FrameDimensionTime;
  frameCount = int(picture->GetFrameCount(&dimension));
  // At least one frame is counted even when GDI+ reports none for the time dimension.
  if (frameCount < 1) frameCount = 1;
  UINT size = picture->GetPropertyItemSize(PropertyTagFrameDelay);
  if (size == 0) return;  // a still picture: drawn, never advanced
  std::vector<BYTE> buffer(size);
  // The buffer holds the PropertyItem header and the value data it points into; GDI+ fills both in
  // one call.
  auto* item = reinterpret_cast<Gdiplus::PropertyItem*>(buffer.data());
  if (picture->GetPropertyItem(PropertyTagFrameDelay, size, item) != Gdiplus::Ok) return;
  const LONG* values = static_cast<const LONG*>(item->value);
  // length is in bytes, with one LONG delay per frame.
  int n = int(item->length / sizeof(LONG));
  for (int i = 0; i < n; ++i) delays.push_back(int(values[i]));
  if (delays.empty() || frameCount < 2 || !ownerWindow) return;
  // Delays are in hundredths of a second, so 5 gives 50 ms and 0 or less gives 100 ms. Only the
  // first frame's delay sets the fixed timer interval.
  int ms = delays[0] > 0 ? delays[0] * 10 : 100;
  // The result is kept so the destructor kills only a timer that was started.
  timerStarted = SetTimer(ownerWindow, kControlAnimationTimer, UINT(ms), nullptr) != 0;
}

void CGifAnim::Paint(HDC dc) {
  if (!visible) return;
  LoadOnce();
  if (!picture) return;
  GUID dimension = Gdiplus::FrameDimensionTime;
  // The frame is selected before drawing; single-frame pictures skip the selection.
  if (frameCount > 1) picture->SelectActiveFrame(&dimension, UINT(currentFrame));
  Gdiplus::Graphics g(dc);
  // Mirrored edges: stretching does not fade the picture's border.
  Gdiplus::ImageAttributes edges;
  edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  // The whole source picture is scaled into the control's rect.
  g.DrawImage(picture, Gdiplus::Rect(left, top, width, height), 0, 0, INT(picture->GetWidth()),
              INT(picture->GetHeight()), Gdiplus::UnitPixel, &edges);
}

LRESULT CGifAnim::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
  // Other timer ids and still pictures are ignored, and the method returns 0 for them too.
  if (wParam != kControlAnimationTimer || !picture || frameCount < 2) return 0;
  // With frameCount 3 the frames cycle 0, 1, 2, 0.
  currentFrame = (currentFrame + 1) % frameCount;
  Invalidate(true);
  return 0;
}

// ---- frame-strip picture ----------------------------------------------------------

CDUIGoRound::CDUIGoRound(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  font = GDIResource().GetDefaultFont();
}

void CDUIGoRound::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  background = ReadImageAttribute(e, "background");
  textColor = ReadColorAttribute(e, "color");
  icon = ReadImageAttribute(e, "icon");
}

void CDUIGoRound::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT tr = GetRect();
  // ParseAttributes never reads textFormat, so it stays 0 (left, top) unless it is set elsewhere.
  UINT format = textFormat;
  if (icon) {
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    // The icon is centred vertically, and the text then begins 2 px past it.
    gdi.DrawImage(dc, icon, tr.left, tr.top + (height - ih) / 2, iw, ih, kDrawAlphaBlend, 255);
    tr.left += iw + 2;
    format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  }
  if (!title.empty()) {
    if (PaintsLayered())
      gdi.DrawAlphaText(dc, title, tr, font, textColor, format);
    else
      gdi.DrawText(dc, title, tr, font, textColor, format);
  }
  if (!background) return;
  // The flag is consumed here, so repaints without Advance keep the same frame, and each Advance
  // steps exactly one frame.
  if (advance) {
    advance = false;
    frameIndex = (frameIndex + 1) % 10;
  }
  int bw, bh;
  BitmapSize(background, &bw, &bh);
  // Example: a 200-px strip gives 20-px frames, and frameIndex 3 takes source columns 60 to 80;
  // any leftover columns from the division are never shown.
  int fw = bw / 10;
  RECT r = GetRect();
  // The selected frame's column range is the source, drawn over the whole control rect.
  gdi.DrawNineSlice(dc, background, r.left, r.top, r.right, r.bottom, frameIndex * fw, 0, (frameIndex + 1) * fw, bh,
                    255, 0, 0, 0, 0);
}

// ---- option line --------------------------------------------------------------------

COptionLineCtl::COptionLineCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
  typeName = L"DUIOptionLine";
  font = GDIResource().GetDefaultFont();
}

void COptionLineCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  textColor = ReadColorAttribute(e, "textcolor");
  lineColor = ReadColorAttribute(e, "linecolor");
}

void COptionLineCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT r = GetRect();
  int textW = 0;
  if (!title.empty()) {
    // A 10-px gap follows the measured caption before the rule starts.
    textW = MeasureText(title, font) + 10;
    RECT tr = {r.left, r.top, r.left + textW, r.bottom};
    if (PaintsLayered())
      gdi.DrawAlphaText(dc, title, tr, font, textColor, 0);
    else
      gdi.DrawText(dc, title, tr, font, textColor, 0);
  }
  // The rule sits at the vertical middle; with no title, textW stays 0 and the rule spans the full
  // width.
  int y = r.top + height / 2;
  if (PaintsLayered())
    gdi.DrawAlphaLine(dc, r.left + textW, y, r.right, y, lineColor);
  else
    gdi.DrawLine(dc, r.left + textW, y, r.right, y, lineColor);
}
