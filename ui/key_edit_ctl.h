// Fields drawn entirely by the toolkit that take their keys from the owner
// window: a decimal number field and a hot-key field.
#pragma once
#include <string>
#include "ui/base_element.h"

// Gives a toolkit-drawn field the focus: the owner's other controls lose it
// and the owner's tick timer (caret blink) runs.
void FocusDrawnField(CBaseElementCtl* field);

class CDUINumEdit : public CBaseElementCtl {
 public:
  CDUINumEdit(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnTick() override;
  void OnKeyDown(UINT key) override;
  void Paint(HDC dc) override;

  const std::wstring& GetNumberText() const { return numberText; }
  int GetCaretPos() const { return caretPos; }

  std::wstring numberText;
  int caretPos = 0;
  COLORREF border = RGB(60, 152, 208);
  COLORREF textcolor = RGB(255, 255, 255);
  HBITMAP frame = nullptr;
  int integerLimit = 4;
  int fractionLimit = 2;
};

enum { kHotkeyNormal = 0, kHotkeyDown = 1, kHotkeyHover = 2, kHotkeyDisabled = 3 };

class CHotkeyCtl : public CBaseElementCtl {
 public:
  CHotkeyCtl(HWND owner, bool layered);

  void ParseAttributes(TiXmlElement* element) override;
  void OnLButtonDown(UINT msg, int x, int y) override;
  void OnLButtonUp(UINT msg, int x, int y) override;
  void OnMouseMove(UINT msg, int x, int y) override;
  void OnMouseLeave() override;
  void OnKeyDown(UINT key) override;
  void OnKeyUp(UINT key) override;
  void OnTick() override;
  void Paint(HDC dc) override;

  // "Ctrl + Shift + Alt + Key" of what was recorded; "无" when nothing. A
  // key without a name is forgotten.
  std::wstring BuildText();
  // Name of a key code, empty when it has none.
  static std::wstring KeyName(UINT key);
  void SetHotkeyState(int s);

  bool ctrl = false, shift = false, alt = false;
  UINT keyCode = 0;
  int hotkeyState = kHotkeyNormal;
  bool pressed = false;
  COLORREF border = RGB(60, 152, 208);
  COLORREF textcolor = RGB(255, 255, 255);
  HBITMAP frame = nullptr;

 private:
  void ReadModifiers();
};
