// Every prompt of the install flow goes through here: the skinned prompt
// dialog, modal over the main window.
#pragma once
#include <windows.h>

#include "installer/flow/flow_observer.h"

// Shows the prompt modally over `owner`; true when the user chose the
// affirmative button (or, for a prompt that closes itself unanswered, its
// cautious answer).
bool ShowFlowPrompt(const FlowPrompt& prompt, HWND owner);
