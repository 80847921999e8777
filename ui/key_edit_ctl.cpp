/*
 * Implements two fields that the toolkit paints itself and that get their keys from the owner
 * window. A click goes through FocusDrawnField, which marks the field focused, sends the owner
 * UIM_FOCUSCONTROL and starts the owner's tick timer. Each OnTick then flips `state`, which Paint
 * reads to blink a drawn "|" caret. The number field edits its text in place at caretPos, while
 * the hot-key field records the held modifiers plus one other key and rebuilds its text on every
 * paint.
 */
#include "ui/key_edit_ctl.h"
#include <cstdio>
#include "ui/bitmap_util.h"
#include "ui/gdi_resource.h"
#include "ui/ui_messages.h"

namespace {

const UINT kCaretBlinkMs = 500;
const COLORREF kFieldText = RGB(125, 125, 125);

HCURSOR Arrow() { return LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); }
HCURSOR IBeam() { return LoadCursorW(nullptr, MAKEINTRESOURCEW(32513)); }

// Frame `index` of a four-frame picture stretched over `r` with 3-pixel corners.
void DrawFieldFrame(HDC dc, HBITMAP frame, const RECT& r, int index) {
  // The picture holds four equal frames side by side, and frame `index` is the source column from
  // index*fw to (index+1)*fw. For example, a 400-pixel-wide picture gives fw 100, so index 2 reads
  // x 200 to 300; integer division drops any leftover columns.
  int w, h;
  BitmapSize(frame, &w, &h);
  int fw = w / 4;
  GDIResource().DrawNineSlice(dc, frame, r.left, r.top, r.right, r.bottom, index * fw, 0, (index + 1) * fw, h, 255, 3,
                              3, 3, 3);
}

bool IsPeriodKey(UINT key) { return key == 190 || key == 110; }

}  // namespace

void FocusDrawnField(CBaseElementCtl* field) {
  HWND owner = field->GetOwnerWindow();
  // The field is marked focused before the owner check, so a field without a live owner still
  // counts itself focused but gets no timer and no caret blink.
  field->SetFocused(true);
  if (!owner || !IsWindow(owner)) return;
  // Only one field takes the keys at a time.
  SendMessageW(owner, UIM_FOCUSCONTROL, reinterpret_cast<WPARAM>(field), 0);
  SetTimer(owner, kControlTickTimer, kCaretBlinkMs, nullptr);
}

// ---- number field ---------------------------------------------------------------

CDUINumEdit::CDUINumEdit(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) { ticking = true; }

void CDUINumEdit::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  border = ReadColorAttribute(e, "border");
  textcolor = ReadColorAttribute(e, "textcolor");
  frame = ReadImageAttribute(e, "frame");
}

void CDUINumEdit::OnMouseMove(UINT msg, int x, int y) {
  cursor = IBeam();
  if (ownerWindow) SendMessageW(ownerWindow, UIM_SETCURSOR, reinterpret_cast<WPARAM>(cursor), 0);
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CDUINumEdit::OnMouseLeave() {
  cursor = Arrow();
  CBaseElementCtl::OnMouseLeave();
}

void CDUINumEdit::OnLButtonDown(UINT, int, int) {
  FocusDrawnField(this);
  state = 1;
  Invalidate(true);
}

void CDUINumEdit::OnTick() {
  if (!focused) return;
  state = state ? 0 : 1;
  Invalidate(true);
}

void CDUINumEdit::OnKeyDown(UINT key) {
  if (!focused) return;
  // Snapshot so that the repaint at the end happens only when the text or the caret actually
  // moved.
  std::wstring before = numberText;
  int caretBefore = caretPos;
  int length = int(numberText.size());
  size_t point = numberText.find(L'.');
  // The do/while(false) lets each rule end the key's handling with break; arrow keys pass through
  // the insert rules without effect because they match no digit or period case.
  do {
    if (key == VK_LEFT && caretPos > 0) {
      --caretPos;
      state = 1;
    }
    if (key == VK_RIGHT && caretPos < length) {
      ++caretPos;
      state = 1;
    }
    // Delete and Backspace both remove the character left of the caret; with the caret at 0
    // nothing is removed and the key falls on to the rules below.
    if ((key == VK_DELETE || key == VK_BACK) && length > 0 && caretPos >= 1) {
      numberText.erase(size_t(caretPos) - 1, 1);
      --caretPos;
      break;
    }
    // Without a point, digits stop once the text is already longer than integerLimit; a period is
    // still let through so the number can go on with decimals.
    if (point == std::wstring::npos && !IsPeriodKey(key) && length > integerLimit) break;
    // With a point, "1.12" gives size - point = 3, more than fractionLimit 2, so no further key is
    // inserted anywhere, even before the point.
    if (point != std::wstring::npos && int(numberText.size() - point) > fractionLimit) break;
    // A lone "0" accepts only a period next, so no digit can follow a leading zero.
    if (numberText == L"0" && !IsPeriodKey(key)) break;
    if (key >= '0' && key <= '9') {
      numberText.insert(size_t(caretPos), 1, wchar_t(key));
      ++caretPos;
    } else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) {
      numberText.insert(size_t(caretPos), 1, wchar_t(L'0' + (key - VK_NUMPAD0)));
      ++caretPos;
    } else if (IsPeriodKey(key) && !numberText.empty() && point == std::wstring::npos) {
      numberText.insert(size_t(caretPos), 1, L'.');
      ++caretPos;
    }
  } while (false);
  if (numberText != before || caretPos != caretBefore) Invalidate(true);
}

void CDUINumEdit::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT r = GetRect();
  if (frame)
    DrawFieldFrame(dc, frame, r, focused ? 2 : 0);
  else
    gdi.DrawAlphaRoundRect(dc, r, border, RGB(255, 255, 255));
  HFONT font = gdi.GetDefaultFont();
  RECT tr = {r.left + 5, r.top, r.right, r.bottom};
  if (!numberText.empty())
    gdi.DrawAlphaText(dc, numberText, tr, font, kFieldText, DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
  // The caret shows only in its visible phase and only while the owner window holds the Win32
  // focus.
  if (focused && state && ownerWindow && GetFocus() == ownerWindow) {
    // The caret's x is the text's left edge plus the width, in the same font, of the characters
    // before caretPos.
    int x = tr.left + MeasureText(numberText.substr(0, size_t(caretPos)), font);
    RECT cr = {x, r.top, r.right, r.bottom};
    gdi.DrawAlphaText(dc, L"|", cr, font, RGB(0, 0, 0), DT_VCENTER | DT_SINGLELINE);
  }
}

// ---- hot-key field ----------------------------------------------------------------

CHotkeyCtl::CHotkeyCtl(HWND owner, bool isLayered) : CBaseElementCtl(owner, isLayered) { ticking = true; }

void CHotkeyCtl::ParseAttributes(TiXmlElement* e) {
  ParseCommonAttributes(e);
  border = ReadColorAttribute(e, "border");
  textcolor = ReadColorAttribute(e, "textcolor");
  frame = ReadImageAttribute(e, "frame");
}

void CHotkeyCtl::SetHotkeyState(int s) {
  if (hotkeyState == s) return;
  hotkeyState = s;
  Invalidate(true);
}

void CHotkeyCtl::OnLButtonDown(UINT, int, int) {
  state = 1;
  FocusDrawnField(this);
  if (hotkeyState != kHotkeyDisabled) {
    pressed = true;
    hotkeyState = kHotkeyDown;
  }
  Invalidate(true);
}

void CHotkeyCtl::OnMouseMove(UINT msg, int x, int y) {
  if (hotkeyState != kHotkeyDisabled) SetHotkeyState(pressed ? kHotkeyDown : kHotkeyHover);
  CBaseElementCtl::OnMouseMove(msg, x, y);
}

void CHotkeyCtl::OnMouseLeave() {
  pressed = false;
  if (hotkeyState != kHotkeyDisabled) SetHotkeyState(kHotkeyNormal);
  CBaseElementCtl::OnMouseLeave();
}

void CHotkeyCtl::OnLButtonUp(UINT, int, int) {
  if (!visible || hotkeyState == kHotkeyDisabled) return;
  pressed = false;
  SetHotkeyState(kHotkeyHover);
}

void CHotkeyCtl::ReadModifiers() {
  ctrl = GetKeyState(VK_CONTROL) < 0;
  shift = GetKeyState(VK_SHIFT) < 0;
  alt = GetKeyState(VK_MENU) < 0;
}

void CHotkeyCtl::OnKeyDown(UINT key) {
  if (!focused || hotkeyState == kHotkeyDisabled) return;
  ReadModifiers();
  // A modifier pressed on its own clears the recorded key, so the field shows just the modifiers
  // until a non-modifier comes. For example, Ctrl then K gives ctrl true and keyCode 'K'.
  keyCode = (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) ? 0 : key;
  Invalidate(true);
}

void CHotkeyCtl::OnKeyUp(UINT key) {
  if (!focused) return;
  if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) return;
  // Once a non-modifier key is recorded, releasing the modifiers leaves the combination as it was
  // shown.
  if (keyCode != 0) return;
  // Only modifiers so far: show what is still held.
  ReadModifiers();
  Invalidate(true);
}

void CHotkeyCtl::OnTick() {
  if (!focused) return;
  state = state ? 0 : 1;
  Invalidate(true);
}

std::wstring CHotkeyCtl::KeyName(UINT key) {
  wchar_t buffer[16] = {};
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return std::wstring(1, wchar_t(key));
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD9) {
    // Number-pad and function keys are named by their offset from the first key of their range, so
    // VK_F1 + 4 gives "F5".
    swprintf(buffer, 16, L"Num %d", int(key - VK_NUMPAD0));
    return buffer;
  }
  if (key >= VK_F1 && key <= VK_F12) {
    swprintf(buffer, 16, L"F%d", int(key - VK_F1 + 1));
    return buffer;
  }
  switch (key) {
    case 37: return L"Left";
    case 38: return L"Up";
    case 39: return L"Right";
    case 40: return L"Down";
    case 106: return L"*";
    case 107: return L"+";
    case 109:
    case 189: return L"-";
    case 110:
    case 190: return L".";
    case 111:
    case 191: return L"/";
    case 186: return L";";
    case 187: return L"=";
    case 188: return L",";
    case 192: return L"`";
    case 219: return L"[";
    case 220: return L"\\";
    case 221: return L"]";
    case 222: return L"'";
    default: return std::wstring();
  }
}

std::wstring CHotkeyCtl::BuildText() {
  std::wstring text;
  if (ctrl) text += L"Ctrl + ";
  if (shift) text += L"Shift + ";
  if (alt) text += L"Alt + ";
  // A key with no name is cleared from keyCode itself, so later paints and readers of keyCode no
  // longer see it.
  if (keyCode) {
    std::wstring name = KeyName(keyCode);
    if (name.empty())
      keyCode = 0;
    else
      text += name;
  }
  if (text.empty()) text = L"\x65E0";
  return text;
}

void CHotkeyCtl::Paint(HDC dc) {
  if (!visible) return;
  CGDIResource& gdi = GDIResource();
  RECT r = GetRect();
  if (frame)
    DrawFieldFrame(dc, frame, r, hotkeyState >= 0 && hotkeyState <= 3 ? hotkeyState : 0);
  else
    gdi.DrawAlphaRoundRect(dc, r, border, RGB(255, 255, 255));
  HFONT font = gdi.GetDefaultFont();
  std::wstring text = BuildText();
  RECT tr = {r.left + 10, r.top + 7, r.right, r.bottom};
  gdi.DrawAlphaText(dc, text, tr, font, kFieldText, DT_SINGLELINE | DT_END_ELLIPSIS);
  if (focused && state && hotkeyState != kHotkeyDisabled && ownerWindow && GetFocus() == ownerWindow) {
    // Unlike the number field, the caret always sits after the whole text, because a hot key is
    // replaced rather than edited.
    RECT cr = {tr.left + MeasureText(text, font), tr.top, r.right, r.bottom};
    gdi.DrawAlphaText(dc, L"|", cr, font, RGB(0, 0, 0), DT_SINGLELINE);
  }
}
