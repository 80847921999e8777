/*
 * Implements the skinned button family on top of CBaseElementCtl: plain button, check box, radio
 * button, memory-load button, tab and hyperlink. CButtonCtl keeps a four-value state (normal,
 * hover, down, disabled) that the mouse handlers move, with the pressed flag recording a press
 * that began on the control. Each state change requests a repaint, and Paint picks the matching
 * frame of a skin image strip and the matching text colour. Press handlers are fired synchronously
 * while clicks are posted to the owner window, and the subclasses reuse pressed and the down state
 * to show checked or selected. Link opening and the memory-load reading go through replaceable
 * function hooks held in function-local statics.
 */
#include "ui/button_ctl.h"
#include <shellapi.h>
#include <algorithm>
#include <cwctype>
#include "app/global.h"
#include "log/log.h"
#include "system/desktop_shell_open.h"
#include "ui/prompt_dialog.h"
#include "ui/accessible_window.h"
#include "ui/bitmap_util.h"
#include "ui/gdi_resource.h"
#include "ui/tab_list_ctl.h"
#include "ui/ui_messages.h"

namespace {

// Empty until SetLinkOpener installs a handler; when set, it replaces the desktop shell for every
// accepted address.
std::function<void(const std::wstring&)>& LinkOpener() {
  static std::function<void(const std::wstring&)> opener;
  return opener;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  size_t n = wcslen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (towlower(text[i]) != prefix[i]) return false;
  return true;
}

// When set, replaces the system memory query in ReadMemoryLoad.
std::function<int()>& MemoryLoadReader() {
  static std::function<int()> reader;
  return reader;
}

// Box picture and caption of the check box and the radio button: the box
// (frame `frame` of `frames` side by side) vertically centred at the left,
// the caption 5 pixels after it.
// The caption of a check box or radio button: right of one frame of the box.
TitlePlacement BoxCaptionPlacement(CButtonCtl& c, int frames) {
  // The frame width is the image width divided by the frame count: a 48-pixel box image with 3
  // frames gives 16, so the caption starts at left + 21. Without an image the caption starts 5
  // pixels in, and its right edge runs 4 pixels past the control.
  int fw = 0;
  if (c.image) {
    int iw, ih;
    BitmapSize(c.image, &iw, &ih);
    fw = iw / frames;
  }
  TitlePlacement place;
  place.font = GDIResource().GetDefaultFont();
  place.rect = RECT{c.left + fw + 5, c.top, c.left + c.width + 4, c.top + c.height};
  place.flags = DT_VCENTER | DT_SINGLELINE;
  return place;
}

// The source rectangle is column `frame` of the strip: with 16-pixel frames, frame 2 reads x 32 to
// 48. The whole image height is used for the vertical centring.
void PaintBoxAndCaption(CButtonCtl& c, HDC dc, int frames, int frame) {
  CGDIResource& gdi = GDIResource();
  int fw = 0, ih = 0;
  if (c.image) {
    int iw;
    BitmapSize(c.image, &iw, &ih);
    fw = iw / frames;
    int y = c.top + (c.height - ih) / 2;
    gdi.DrawImageRect(dc, c.image, RECT{c.left, y, c.left + fw, y + ih}, RECT{frame * fw, 0, (frame + 1) * fw, ih},
                      kDrawAlphaBlend);
  }
  if (c.title.empty()) return;
  TitlePlacement place = BoxCaptionPlacement(c, frames);
  if (c.PaintsLayered())
    gdi.DrawAlphaText(dc, c.title, place.rect, place.font, c.textColor, place.flags);
  else
    gdi.DrawText(dc, c.title, place.rect, place.font, c.textColor, place.flags);
}

}  // namespace

// Returns true once the address is handed to the installed opener or the shell. Returns false when
// the scheme is refused, or when the shell fails, after the user has been shown a notice. The
// installed opener's outcome is not checked.
bool OpenLinkAddress(const std::wstring& url) {
  // Only web addresses: a layout's url must never start a program or open a file.
  if (!StartsWithNoCase(url, L"http://") && !StartsWithNoCase(url, L"https://")) return false;
  if (LinkOpener()) {
    LinkOpener()(url);
    return true;
  }
  // Opened by the desktop shell with the user's own rights, never with ours:
  // where no shell can, the user is told to open the page.
  const char* why = "";
  if (OpenThroughDesktopShell(url, std::wstring(), std::wstring(), &why)) return true;
  SIMLOG_ALWAYS("ui\\button_ctl.cpp", "Link not opened (%s)", why);
  ShowPrompt(kPromptNotice,
             Global().prompts.With(L"OpenPageYourself", url, L"Please open this page in your browser: {0}"),
             GetActiveWindow());
  return false;
}

void SetLinkOpener(std::function<void(const std::wstring&)> opener) { LinkOpener() = std::move(opener); }

// ---- button -------------------------------------------------------------------

CButtonCtl::CButtonCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) { typeName = L"DirectButton"; }

// Each attribute overwrites its member outright. The font stays unset unless bigfont is non-zero,
// and layered painting then falls back to the default font.
void CButtonCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  image = ReadImageAttribute(e, "image");
  icon = ReadImageAttribute(e, "icon");
  smallIcon = ReadImageAttribute(e, "smallicon");
  textColor = ReadColorAttribute(e, "textcolor");
  hoverColor = ReadColorAttribute(e, "hovercolor");
  downColor = ReadColorAttribute(e, "downcolor");
  disabledColor = ReadColorAttribute(e, "discolor");
  corner = ReadRectAttribute(e, "corner");
  textOffsetY = ReadIntAttribute(e, "hdelta");
  normalBorder = ReadColorAttribute(e, "bgnormalborder");
  normalFill = ReadColorAttribute(e, "bgnormalbrush");
  hoverBorder = ReadColorAttribute(e, "bghoverborder");
  hoverFill = ReadColorAttribute(e, "bghoverbrush");
  downFill = ReadColorAttribute(e, "bgdownbrush");
  downBorder = ReadColorAttribute(e, "bgdownborder");
  if (ReadIntAttribute(e, "bigfont") != 0) font = GDIResource().GetBigFont();
}

// Returning early on an unchanged state keeps a stream of mouse moves from requesting repaints.
void CButtonCtl::ChangeState(int s) {
  if (buttonState == s) return;
  buttonState = s;
  Invalidate(true);
}

// Enabling drives the button state, not the base enabled flag, and re-enabling returns to the
// normal state even from down.
void CButtonCtl::SetButtonEnabled(bool on) { ChangeState(on ? kButtonNormal : kButtonDisabled); }
void CButtonCtl::SetButtonState(int s) { ChangeState(s); }

// pressed marks a press that began here; the press handler runs now, while the click is only
// posted on release.
void CButtonCtl::OnLButtonDown(UINT, int, int) {
  if (buttonState == kButtonDisabled) return;
  pressed = true;
  ChangeState(kButtonDown);
  FirePress();
}

// A click needs both the press flag and the down state at release. Dragging off clears pressed in
// OnMouseLeave, so coming back shows hover and the release posts nothing. The state becomes hover
// because the mouse is still over the button.
void CButtonCtl::OnLButtonUp(UINT, int, int) {
  if (!visible || buttonState == kButtonDisabled) return;
  int old = buttonState;
  ChangeState(kButtonHover);
  if (pressed && old == kButtonDown) PostClick();
  pressed = false;
}

// While pressed, moving keeps the down look; otherwise the button shows hover, and then the base
// hover handler fires.
void CButtonCtl::OnMouseMove(UINT msg, int x, int y) {
  if (buttonState != kButtonDisabled) ChangeState(pressed ? kButtonDown : kButtonHover);
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CButtonCtl::OnMouseLeave() {
  pressed = false;
  if (buttonState != kButtonDisabled) ChangeState(kButtonNormal);
  CBaseElementCtl::OnMouseLeave();
}

// Hidden buttons, buttons disabled by either flag and empty buttons are skipped by Tab.
bool CButtonCtl::AcceptsFocus() const {
  if (!visible || !enabled || buttonState == kButtonDisabled) return false;
  // A link or button without a caption, picture or icon shows nothing to focus.
  return !title.empty() || image || icon || smallIcon;
}

// The keyboard path fires the press and posts the click without changing the drawn state.
void CButtonCtl::PressByKey() {
  if (!visible || buttonState == kButtonDisabled) return;
  FirePress();
  PostClick();
}

// Buttons let their click and right-click slots fall back to the id form of the handler.
int CButtonCtl::FireClick() { return Fire(onClick, true); }
int CButtonCtl::FireRightClick() { return Fire(onRightClick, true); }

// The highlight shows only on image-less buttons, as a red frame in place of the border colour.
void CButtonCtl::SetHighlight() {
  highlight = true;
  Invalidate(true);
}

void CButtonCtl::ClearHighlight() {
  highlight = false;
  Invalidate(true);
}

void CButtonCtl::SetIcon(HBITMAP bitmap) {
  icon = bitmap;
  Invalidate(true);
}

// Frames run normal 0, hover 1, down 2, disabled 3, and disabled keeps the normal border and fill.
// The image holds four frames side by side, or stacked when verticalStrip is set: a 400 x 30 strip
// gives 100-pixel frames, and hover reads x 100 to 200.
void CButtonCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT rect = GetRect();
  int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  int frame = 0;
  COLORREF text = textColor, border = normalBorder, fill = normalFill;
  switch (buttonState) {
    case kButtonHover: frame = 1, text = hoverColor, border = hoverBorder, fill = hoverFill; break;
    case kButtonDown: frame = 2, text = downColor, border = downBorder, fill = downFill; break;
    case kButtonDisabled: frame = 3, text = disabledColor; break;
    default: break;
  }

  if (!image) {
    gdi.DrawAlphaRoundRect(dc, rect, highlight ? RGB(255, 0, 0) : border, fill);
  } else {
    int iw, ih;
    BitmapSize(image, &iw, &ih);
    int fw = verticalStrip ? iw : iw / 4, fh = verticalStrip ? ih / 4 : ih;
    RECT src = verticalStrip ? RECT{0, frame * fh, fw, (frame + 1) * fh} : RECT{frame * fw, 0, (frame + 1) * fw, fh};
    // A frame smaller than the control in either direction is stretched by nine-slice. Symmetric
    // corners (equal left and right, equal top and bottom, all zero included) are replaced by 3,
    // 6, 3, 6, and the replacement stays in corner for later paints.
    if (fw < rw || fh < rh) {
      if (corner.left == corner.right && corner.top == corner.bottom) corner = layout::Edges{3, 6, 3, 6};
      gdi.DrawNineSlice(dc, image, rect.left, rect.top, rect.right, rect.bottom, src.left, src.top, src.right,
                        src.bottom, 255, corner.left, corner.top, corner.right, corner.bottom);
    } else {
      gdi.DrawImageRect(dc, image, rect, src, kDrawAlphaBlend);
    }
  }

  // The icon is centred together with the caption and a 5-pixel gap: rw 100, a 20-pixel frame and
  // a 40-pixel caption give x = left + 17. A negative offset is clamped to the left edge.
  int captionW = title.empty() ? 0 : MeasureText(title, gdi.GetDefaultFont());
  int lastIconRight = -1;
  if (icon) {
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    int fw = iw / 4;
    int x = rect.left + std::max(0, (rw - fw - (captionW ? captionW + 5 : 0)) / 2);
    int y = rect.top + std::max(0, (rh - ih) / 2);
    gdi.DrawImageRect(dc, icon, RECT{x, y, x + fw, y + ih}, RECT{frame * fw, 0, (frame + 1) * fw, ih}, kDrawAlphaBlend);
    lastIconRight = x + fw;
  }
  // The small icon is not clamped, and when both icons exist its right edge decides where the
  // caption starts; -1 means no icon.
  if (smallIcon) {
    int iw, ih;
    BitmapSize(smallIcon, &iw, &ih);
    int x = rect.left + (rw - captionW - iw - 5) / 2;
    int y = rect.top + (rh - ih) / 2;
    gdi.DrawImage(dc, smallIcon, x, y, iw, ih, kDrawAlphaBlend, 255);
    lastIconRight = x + iw;
  }
  if (title.empty()) return;
  TitlePlacement place = CaptionPlacement(lastIconRight);
  if (PaintsLayered())
    gdi.DrawAlphaText(dc, title, place.rect, font ? font : gdi.GetDefaultFont(), text, place.flags);
  else
    gdi.DrawText(dc, title, place.rect, font, text, place.flags);
}

// Without an icon the caption is centred across the whole rectangle, its top moved down by
// textOffsetY while the bottom stays. With one it is left-aligned 5 pixels after the icon, and a
// positive iconTextGap caps its right edge: icon right 60 and gap 40 give 65 to 105.
TitlePlacement CButtonCtl::CaptionPlacement(int lastIconRight) {
  TitlePlacement place;
  place.font = font ? font : GDIResource().GetDefaultFont();
  place.rect = GetRect();
  place.rect.top += textOffsetY;
  place.flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  if (lastIconRight >= 0) {
    place.rect.left = lastIconRight + 5;
    place.flags = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    if (iconTextGap > 0) place.rect.right = lastIconRight + iconTextGap + 5;
  }
  return place;
}

bool CButtonCtl::GetTitlePlacement(TitlePlacement* out) {
  // Captions beside an icon are placed while painting; the skin's buttons have none.
  if (icon || smallIcon) return false;
  *out = CaptionPlacement(-1);
  return true;
}

// ---- check box ------------------------------------------------------------------

CCheckBoxCtl::CCheckBoxCtl(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {
  // A check box that never parses a layout keeps this stock picture; ParseAttributes replaces it
  // with the result of the layout's image attribute.
  typeName = L"";
  image = GDIResource().LoadImageResource(UiResourceModule(), L"CHECKBOX", kSkinImageType);
}

// Only the picture and the text colour are read; the other button attributes keep their defaults.
void CCheckBoxCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  image = ReadImageAttribute(e, "image");
  textColor = ReadColorAttribute(e, "textcolor");
}

// The checked value is stored even when disabled, but the drawn state then stays disabled. No
// repaint is requested here.
void CCheckBoxCtl::SetChecked(bool on) {
  checked = on;
  if (buttonState == kButtonDisabled) return;
  pressed = on;
  buttonState = on ? kButtonDown : kButtonNormal;
}

// The toggle happens on button down. pressed and the down state mirror checked, so
// CButtonCtl::OnMouseMove keeps a checked box drawn down and shows an unchecked one as hover. The
// press is posted, not fired, and accessibility clients are told the state changed.
void CCheckBoxCtl::OnLButtonDown(UINT, int, int) {
  if (buttonState == kButtonDisabled) return;
  checked = !checked;
  pressed = checked;
  buttonState = checked ? kButtonDown : kButtonNormal;
  Invalidate(true);
  RaiseAccessibleEvent(this, EVENT_OBJECT_STATECHANGE);
  PostPress();
}

// The release posts a click without the pressed check CButtonCtl uses, and leaves the state as the
// down handler set it.
void CCheckBoxCtl::OnLButtonUp(UINT, int, int) {
  if (!visible || buttonState == kButtonDisabled) return;
  PostClick();
}

// Keyboard activation replays down then up at the control's own top-left corner, so it toggles and
// posts like a mouse click.
void CCheckBoxCtl::PressByKey() {
  if (!visible || buttonState == kButtonDisabled) return;
  OnLButtonDown(0, left, top);
  OnLButtonUp(0, left, top);
}

// A checked box keeps its down look, and pressed is left alone so it still mirrors checked.
void CCheckBoxCtl::OnMouseLeave() {
  if (buttonState != kButtonDisabled && !checked) ChangeState(kButtonNormal);
  CBaseElementCtl::OnMouseLeave();
}

// Three frames: 2 for down (checked), 1 for hover, 0 otherwise, disabled included.
void CCheckBoxCtl::Paint(HDC dc) {
  if (!visible) return;
  PaintBoxAndCaption(*this, dc, 3, buttonState == kButtonDown ? 2 : buttonState == kButtonHover ? 1 : 0);
}

bool CCheckBoxCtl::GetTitlePlacement(TitlePlacement* out) {
  *out = BoxCaptionPlacement(*this, 3);
  return true;
}

// ---- radio button -----------------------------------------------------------------

CRadioButtonCtl::CRadioButtonCtl(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {
  typeName = L"";
  image = GDIResource().LoadImageResource(UiResourceModule(), L"RadioButton", kSkinImageType);
}

void CRadioButtonCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  image = ReadImageAttribute(e, "image");
}

void CRadioButtonCtl::SetSelected(bool on) {
  selected = on;
  if (buttonState == kButtonDisabled) return;
  pressed = on;
  buttonState = on ? kButtonDown : kButtonNormal;
}

// A click here only ever selects; this class never clears a selection on a click. The owner gets
// UIM_RADIOSELECT through SendMessageW, so it handles the message before this method returns.
void CRadioButtonCtl::OnLButtonDown(UINT, int, int) {
  if (buttonState == kButtonDisabled) return;
  SetSelected(true);
  Invalidate(true);
  if (ownerWindow) SendMessageW(ownerWindow, UIM_RADIOSELECT, reinterpret_cast<WPARAM>(this), 0);
}

void CRadioButtonCtl::OnLButtonUp(UINT, int, int) {
  if (!visible || buttonState == kButtonDisabled) return;
  PostClick();
}

void CRadioButtonCtl::PressByKey() {
  if (!visible || buttonState == kButtonDisabled) return;
  OnLButtonDown(0, left, top);
  OnLButtonUp(0, left, top);
}

// A selected radio button keeps its down look when the mouse leaves.
void CRadioButtonCtl::OnMouseLeave() {
  if (buttonState != kButtonDisabled && !selected) ChangeState(kButtonNormal);
  CBaseElementCtl::OnMouseLeave();
}

// Two frames: 1 when down (selected), 0 otherwise; hover has no frame of its own.
void CRadioButtonCtl::Paint(HDC dc) {
  if (!visible) return;
  PaintBoxAndCaption(*this, dc, 2, buttonState == kButtonDown ? 1 : 0);
}

// ---- memory button ----------------------------------------------------------------

int ReadMemoryLoad() {
  // An installed reader wins. Otherwise the load is the used share of physical memory in whole
  // percent, rounded down: 16 GiB total with 4 GiB free gives 75. A failed query or a zero total
  // gives 0 instead of a division by zero.
  if (MemoryLoadReader()) return MemoryLoadReader()();
  MEMORYSTATUSEX status = {};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return 0;
  return int((status.ullTotalPhys - status.ullAvailPhys) * 100 / status.ullTotalPhys);
}

void SetMemoryLoadReader(std::function<int()> reader) { MemoryLoadReader() = std::move(reader); }

CClrMemButton::CClrMemButton(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {}

// Uses the same state-to-frame mapping as CButtonCtl::Paint, but reads horizontal strips only and
// draws no background shape when there is no image.
void CClrMemButton::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT rect = GetRect();
  int rw = rect.right - rect.left, rh = rect.bottom - rect.top;
  int frame = 0;
  COLORREF text = textColor;
  switch (buttonState) {
    case kButtonHover: frame = 1, text = hoverColor; break;
    case kButtonDown: frame = 2, text = downColor; break;
    case kButtonDisabled: frame = 3, text = disabledColor; break;
    default: break;
  }
  if (image) {
    int iw, ih;
    BitmapSize(image, &iw, &ih);
    int fw = iw / 4;
    if (fw < rw || ih < rh) {
      if (corner.left == corner.right && corner.top == corner.bottom) corner = layout::Edges{3, 6, 3, 6};
      gdi.DrawNineSlice(dc, image, rect.left, rect.top, rect.right, rect.bottom, frame * fw, 0, (frame + 1) * fw, ih,
                        255, corner.left, corner.top, corner.right, corner.bottom);
    } else {
      gdi.DrawImageRect(dc, image, rect, RECT{frame * fw, 0, (frame + 1) * fw, ih}, kDrawAlphaBlend);
    }
  }
  // The load is read again unless the mouse is on the button (so the icon
  // does not change under the user's click).
  bool underMouse = buttonState == kButtonHover || buttonState == kButtonDown;
  // A memoryFrame of -1 means no reading yet; refreshMemory forces one reading even while the
  // mouse is on the button.
  if (memoryFrame == -1 || !underMouse || refreshMemory) {
    memoryFrame = FrameForLoad(ReadMemoryLoad());
    refreshMemory = false;
  }
  int captionW = title.empty() ? 0 : MeasureText(title, gdi.GetDefaultFont());
  int lastIconRight = -1;
  if (icon) {
    const int kFrames = 11;
    int iw, ih;
    BitmapSize(icon, &iw, &ih);
    int fw = iw / kFrames;
    // A full memory (100 %) gives frame 11: the strip's last frame shows it.
    int shown = memoryFrame < 0 ? 0 : memoryFrame > kFrames - 1 ? kFrames - 1 : memoryFrame;
    int x = rect.left + std::max(0, (rw - fw - (captionW ? captionW + 5 : 0)) / 2);
    int y = rect.top + std::max(0, (rh - ih) / 2);
    gdi.DrawImageRect(dc, icon, RECT{x, y, x + fw, y + ih}, RECT{shown * fw, 0, (shown + 1) * fw, ih},
                      kDrawAlphaBlend);
    lastIconRight = x + fw;
  }
  if (smallIcon) {
    int iw, ih;
    BitmapSize(smallIcon, &iw, &ih);
    // The small icon sits 5 pixels from the left edge instead of being centred as in CButtonCtl.
    int x = rect.left + 5, y = rect.top + (rh - ih) / 2;
    gdi.DrawImage(dc, smallIcon, x, y, iw, ih, kDrawAlphaBlend, 255);
    lastIconRight = x + iw;
  }
  if (title.empty()) return;
  // The caption layout matches CaptionPlacement, but without textOffsetY and always in the default
  // font.
  RECT tr = rect;
  UINT flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  if (lastIconRight >= 0) {
    tr.left = lastIconRight + 5;
    flags = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
    if (iconTextGap > 0) tr.right = lastIconRight + iconTextGap + 5;
  }
  if (PaintsLayered())
    gdi.DrawAlphaText(dc, title, tr, gdi.GetDefaultFont(), text, flags);
  else
    gdi.DrawText(dc, title, tr, gdi.GetDefaultFont(), text, flags);
}

// ---- tab ----------------------------------------------------------------------------

CTabCtl::CTabCtl(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {
  typeName = L"";
  badge = GDIResource().LoadImageResource(UiResourceModule(), L"TABUPDATE", kSkinImageType);
}

// Selection drives pressed and the down state as on a radio button, which is what lets OnLButtonUp
// accept a release on a selected tab.
void CTabCtl::SetSelected(bool on) {
  selected = on;
  if (buttonState == kButtonDisabled) return;
  pressed = on;
  buttonState = on ? kButtonDown : kButtonNormal;
}

// A click needs a press that is still down at release. A selected tab meets that, so clicking it
// again posts another click and selects it again through the tab list by id.
void CTabCtl::OnLButtonUp(UINT, int, int) {
  if (!visible || buttonState == kButtonDisabled) return;
  if (!pressed || buttonState != kButtonDown) return;
  PostClick();
  if (tabList) tabList->SelectTab(id);
}

// Keyboard activation skips the pressed check: it fires the press, posts the click and selects the
// tab directly.
void CTabCtl::PressByKey() {
  if (!visible || buttonState == kButtonDisabled) return;
  FirePress();
  PostClick();
  if (tabList) tabList->SelectTab(id);
}

void CTabCtl::OnMouseLeave() {
  // A press dragged off an unselected tab does not select it.
  pressed = selected;
  if (buttonState != kButtonDisabled) ChangeState(pressed ? kButtonDown : kButtonNormal);
  CBaseElementCtl::OnMouseLeave();
}

// Matches the base method, except that the non-layered rectangle grows by 2 pixels above and below
// before it is invalidated.
void CTabCtl::Invalidate(bool redraw) {
  if (!redraw || !ownerWindow) return;
  // A window drawn through UpdateLayeredWindow never repaints a rectangle:
  // it renders as a whole.
  if (PaintsLayered()) {
    PostMessageW(ownerWindow, UIM_REDRAW, 0, 100);
    return;
  }
  RECT r = GetRect();
  r.top -= 2;
  r.bottom += 2;
  InvalidateRect(ownerWindow, &r, TRUE);
}

// ---- link -------------------------------------------------------------------------

CHyperLinkCtl::CHyperLinkCtl(HWND owner, bool isLayered) : CButtonCtl(owner, isLayered) {
  // Links draw their text in the default font and keep the link font in linkFont.
  typeName = L"";
  font = GDIResource().GetDefaultFont();
  linkFont = GDIResource().GetLinkFont();
}

// When both small-font attributes are non-zero, the one read second wins. The alignment word
// becomes DrawText flags that GetTitlePlacement uses as they are.
void CHyperLinkCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  linkColor = ReadColorAttribute(e, "linkcolor");
  visitedColor = ReadColorAttribute(e, "visitedcolor");
  linkHoverColor = ReadColorAttribute(e, "hovercolor");
  if (ReadIntAttribute(e, "samllfont") != 0) font = GDIResource().GetSmallFont();
  if (ReadIntAttribute(e, "samllerfont") != 0) font = GDIResource().GetSmallerFont();
  textFormat = ParseTextAlignment(ReadStringAttribute(e, "textAlignment"));
  url = ReadStringAttribute(e, "url");
}

void CHyperLinkCtl::OnMouseMove(UINT msg, int x, int y) {
  // The hand on every visit (leaving puts the arrow back).
  cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32649));
  // Button state tracking still runs, so the text colour in Paint follows hover and press.
  CButtonCtl::OnMouseMove(msg, x, y);
}

void CHyperLinkCtl::OnMouseLeave() {
  CButtonCtl::OnMouseLeave();
  cursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
}

// The click handler runs first, without the id fallback, and its result is returned whatever
// happens to the address. A non-empty url is then handed to OpenLinkAddress, which accepts only
// web addresses.
int CHyperLinkCtl::FireClick() {
  int r = Fire(onClick, false);
  if (!url.empty()) OpenLinkAddress(url);
  return r;
}

// With no caption nothing is drawn, not even the icon. The colour follows the button state: down
// uses visitedColor, hover linkHoverColor and disabled a fixed grey.
void CHyperLinkCtl::Paint(HDC dc) {
  if (!visible || title.empty()) return;
  CGDIResource& gdi = GDIResource();
  COLORREF colour = linkColor;
  if (buttonState == kButtonDown) colour = visitedColor;
  if (buttonState == kButtonHover) colour = linkHoverColor;
  if (buttonState == kButtonDisabled) colour = RGB(153, 153, 153);
  if (linkIcon) {
    int iw, ih;
    BitmapSize(linkIcon, &iw, &ih);
    gdi.DrawImage(dc, linkIcon, left, top + (height - ih) / 2, iw, ih, kDrawAlphaBlend, 255);
  }
  TitlePlacement place;
  GetTitlePlacement(&place);
  if (PaintsLayered())
    gdi.DrawAlphaText(dc, title, place.rect, place.font, colour, place.flags);
  else
    gdi.DrawText(dc, title, place.rect, place.font, colour, place.flags);
}

// With an icon the text starts after the icon's width plus 2 pixels. The flags come straight from
// the parsed textFormat, and every link reports a placement.
bool CHyperLinkCtl::GetTitlePlacement(TitlePlacement* out) {
  out->font = font;
  out->rect = GetRect();
  if (linkIcon) {
    int iw, ih;
    BitmapSize(linkIcon, &iw, &ih);
    out->rect.left += iw + 2;
  }
  out->flags = textFormat;
  return true;
}
