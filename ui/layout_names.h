// Layout resources of the main window and the prompt dialog per language code.
#pragma once
#include <string>

std::wstring MainWindowLayoutName(int languageCode);
std::wstring PromptDialogLayoutName(int languageCode);
