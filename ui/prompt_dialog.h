// The skinned modal prompt dialog: a title, one message and the buttons of
// its kind, laid out by the prompt layout of the current language. Returns 1
// when the user chose the affirmative button, else 0.
#pragma once
#include <string>
#include "ui/trans_window.h"

enum PromptKind {
  kPromptQuestion = 0,  // yes / no, with the close button; message in id_static_tip1
  kPromptNotice = 1,    // one OK button, no close button
  kPromptContinue = 2,  // close button and, where the layout has them, backup / continue
  kPromptRestart = 3    // restart now / later, no close button
};

class CUIUpDate : public CTransWindow {
 public:
  CUIUpDate();
  ~CUIUpDate() override;

  // Loads the prompt layout of Global().languageCode and creates the hidden
  // window owned by `parent`; false when the layout cannot be loaded.
  bool Create(HWND parent);
  using CTransWindow::Create;
  // The message of kinds 1 to 3 (id_static_tip2).
  void SetMessage(const std::wstring& text);
  // The message of kind 0 (id_static_tip1).
  void SetMessageFirst(const std::wstring& text);

  // Binds the buttons and hides what the kind does not show.
  void OnControlsCreated() override;

  int kind = kPromptQuestion;

 private:
  // Sets the result and closes once the click has been handled.
  void Finish(int value);
};

// Shows a prompt of `kind` with `text` (empty keeps the layout's own text)
// modally over `owner` and returns 0 or 1. The UI thread's tasks keep
// running while it is open.
int ShowPrompt(int kind, const std::wstring& text, HWND owner);
// The same with the text of a prompt key of the prompt table.
int ShowPromptByKey(int kind, const std::wstring& key, HWND owner);
