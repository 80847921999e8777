// What the system checks need from the user interface and the analytics
// reporter: showing a prompt of the prompt table, closing the main window,
// and reporting the exit event. The install flow installs the real ones; the
// defaults only log.
#pragma once
#include <string>

// Kinds of the prompt dialog.
const int kPromptKindNotice = 1;    // a message with one button
const int kPromptKindQuestion = 3;  // yes or no

class IPromptPresenter {
 public:
  virtual ~IPromptPresenter() = default;
  // Shows `text` (the text of prompt `key`, or a text built from it) as a
  // modal prompt of `kind` owned by the main window; returns the dialog's
  // result, non-zero for acceptance.
  virtual int ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) = 0;
  // Asks the main window to close (posted; its quit handling follows).
  virtual void CloseMainWindow() = 0;
};

class IExitEventReporter {
 public:
  virtual ~IExitEventReporter() = default;
  // Reports the exit event with a short reason ("CPU", "Freedisksize", ...).
  virtual void ReportExitEvent(const std::string& reason) = 0;
};

// The current presenter and reporter; never null. Setting null restores the
// logging default. Set them once, before the checks run.
IPromptPresenter* PromptPresenter();
void SetPromptPresenter(IPromptPresenter* presenter);
IExitEventReporter* ExitEventReporter();
void SetExitEventReporter(IExitEventReporter* reporter);
