#include "ui/static_ctl.h"
#include <cstdio>
#include "ui/gdi_resource.h"

namespace {

void BitmapSize(HBITMAP bmp, int* w, int* h) {
  BITMAP info = {};
  *w = *h = 0;
  if (bmp && GetObjectW(bmp, sizeof(info), &info)) {
    *w = info.bmWidth;
    *h = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
  }
}

}  // namespace

// ---- static -------------------------------------------------------------------

CStaticCtl::CStaticCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) {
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
  viewport = ReadIntAttribute(e, "viewport") != 0;
  textFormat = ParseTextAlignment(ReadStringAttribute(e, "textAlignment"));
}

void CStaticCtl::OnLButtonDown(UINT, int, int) {
  if (visible) pressed = true;
}

void CStaticCtl::OnLButtonUp(UINT, int, int) {
  if (!visible) return;
  if (pressed) PostClick();
  pressed = false;
}

void CStaticCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT tr = GetRect();
  UINT format = 0;
  if (icon) {
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    gdi.DrawImage(dc, icon, tr.left, tr.top + (height - ih) / 2, iw, ih, kDrawAlphaBlend, 255);
    tr.left += iw + 2;
    format = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  }
  if (!title.empty()) {
    POINT oldOrigin = {};
    if (viewport) {
      OffsetViewportOrgEx(dc, 0, -scrollY, &oldOrigin);
      tr.bottom += scrollY;
    }
    UINT flags = textFormat ? textFormat : format;
    if (layered)
      gdi.DrawAlphaText(dc, title, tr, font, textColor, flags);
    else
      gdi.DrawText(dc, title, tr, font, textColor, flags);
    if (viewport) SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
  }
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
  value = fraction;
  Invalidate(true);
}

void CProgressCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  int L = left, T = top, H = height;
  if (background) {
    gdi.DrawImage(dc, background, L, T, barWidth, H, kDrawAlphaBlend, 255);
  } else {
    RECT track = {L, T, L + barWidth, T + H};
    if (layered)
      gdi.DrawAlphaRoundRect(dc, track, backColor, backColor);
    else
      gdi.DrawRect(dc, track, backColor, backColor);
  }
  int length = int(float(barWidth) * value);  // truncated toward zero
  if (length > 0) {
    if (barImage) {
      int bw, bh;
      BitmapSize(barImage, &bw, &bh);
      gdi.DrawImage(dc, barImage, L, T, length, bh, kDrawAlphaBlend, 255);
    } else {
      RECT bar = {L, T, L + length, T + H};
      if (layered)
        gdi.DrawAlphaRect(dc, bar, barColor, barColor);
      else
        gdi.DrawRect(dc, bar, barColor, barColor);
    }
  }
  wchar_t percent[24];
  swprintf(percent, 24, L"%.1f%%", double(value) * 100.0);
  RECT tr = {barWidth - 12, T + 20, barWidth + 43, T + 44};
  if (layered)
    gdi.DrawAlphaText(dc, percent, tr, gdi.GetDefaultFont(), RGB(255, 255, 255), DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  else
    gdi.DrawText(dc, percent, tr, gdi.GetDefaultFont(), RGB(255, 255, 255), DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
}
