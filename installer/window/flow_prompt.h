// Every prompt of the install flow goes through here: the skinned prompt
// dialog, modal over the main window.
#pragma once
#include <windows.h>
#include <string>

// Prompt kinds: 0 yes/no question (an empty text keeps the dialog's own
// quit question), 1 notice with one button, 2 question with the continue
// button, 3 restart now or later.
const int kFlowPromptQuestion = 0;
const int kFlowPromptNotice = 1;
const int kFlowPromptContinue = 2;
const int kFlowPromptRestart = 3;

// Shows the prompt modally over `owner`; 1 when the user chose the
// affirmative button, else 0.
int ShowFlowPrompt(int kind, const std::wstring& text, HWND owner);
