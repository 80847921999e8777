// Language decision, resource names per language, and the prompt texts.
#pragma once
#include <windows.h>
#include <string>
#include "app/builtin_prompts.h"
#include "app/global.h"

// Layout resources (type "XML") of the main window and the prompt dialog.
struct LayoutNames {
  std::wstring mainWindow;
  std::wstring promptDialog;
};
LayoutNames LayoutNamesFor(int languageCode);

// Sets languageTag, languageCode, promptResourceName and, for some tags,
// *index from an exact, case-sensitive tag; unknown tags give English.
void SelectLanguageByTag(const std::string& tag, CGlobal& g, int* index);
// True for a tag of the table above (exact, case-sensitive); anything else,
// however close, is not a language this program knows.
bool IsLanguageTag(const std::string& tag);
// The same from a system language id, which is stored in systemLangId.
void SelectLanguageBySystem(LANGID systemLang, CGlobal& g, int* index);
// conf.ini value first (when international), else the system language; a
// non-empty languageOverride then replaces the result.
void DecideLanguage(const std::string& confValue, LANGID systemLang, CGlobal& g, int* index);

// The prompt table `resource_name` (type "XML") of `module`, read in
// memory; false when the module has none. Nothing is written anywhere.
bool ReadPromptTable(HMODULE module, const std::wstring& resource_name, std::string* table);

// Fills g.prompts from `table` (every key, each cut to 399 bytes) or, when
// there is none (null), from the built-in row `index`.
void FillPromptTexts(const std::string* table, int index, CGlobal& g);
// The table named by g.promptResourceName in `module`, else the built-in row.
void LoadPromptTexts(HMODULE module, CGlobal& g, int index);

// The keys read from a prompt table, in reading order.
extern const wchar_t* const kPromptKeys[];
extern const int kPromptKeyCount;

// Reads key from section of INI text as the profile API does (section and
// key without regard to case, blanks trimmed, enclosing quotes removed),
// cut to maxBytes - 1 bytes without splitting a UTF-8 sequence.
std::string ReadIniValue(const std::string& text, const std::string& section, const std::string& key,
                         size_t maxBytes);

