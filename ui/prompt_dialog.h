// The skinned modal prompt dialog: a title, one message and the buttons of
// its kind, laid out by the prompt layout of the current language. Returns 1
// when the user chose the affirmative button, else 0.
#pragma once
#include <string>
#include "app/prompt_kind.h"
#include "ui/trans_window.h"

// The kinds as the dialog numbers them (its tables are indexed by them):
// a question has the close button and its message in id_static_tip1; a
// notice one OK button and no close button; a continue question the close
// button and, where the layout has them, backup / continue; a restart
// question restart now / later and no close button.
const int kPromptQuestion = static_cast<int>(PromptKind::kQuestion);
const int kPromptNotice = static_cast<int>(PromptKind::kNotice);
const int kPromptContinue = static_cast<int>(PromptKind::kContinue);
const int kPromptRestart = static_cast<int>(PromptKind::kRestart);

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
  // Closes the dialog with `answer` when nobody has answered within `ms`.
  void CloseUnansweredAfter(int ms, int answer);
  LRESULT OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

  int kind = kPromptQuestion;

 private:
  int unansweredAnswer_ = 0;
  // Sets the result and closes once the click has been handled.
  void Finish(int value);
};

// Shows a prompt of `kind` with `text` (empty keeps the layout's own text)
// modally over `owner` and returns 0 or 1. The UI thread's tasks keep
// running while it is open. With `close_after_ms`, a prompt nobody answers
// closes itself after that long with `unanswered`.
int ShowPrompt(int kind, const std::wstring& text, HWND owner, int close_after_ms = 0, int unanswered = 0);
// The same with the text of a prompt key of the prompt table.
int ShowPromptByKey(int kind, const std::wstring& key, HWND owner);
