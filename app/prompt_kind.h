// The kinds of prompt the program shows: the engine names them, the prompt
// dialog draws them.
#pragma once

enum class PromptKind {
  kQuestion = 0,  // yes / no (an empty text keeps the dialog's own quit question)
  kNotice = 1,    // one button
  kContinue = 2,  // a question with the continue button
  kRestart = 3,   // restart now / later
};
