// The compiled-in prompt texts: one row per language that has one (English,
// Simplified Chinese, Korean, Japanese, Vietnamese), used when no prompt
// table could be read and for messages a prompt file must not change.
#pragma once
#include <string>

const int kFallbackKeyCount = 16;
// The keys of a row, in row order.
extern const wchar_t* const kFallbackKeys[kFallbackKeyCount];

// Built-in text of a key in row `index` (0 English, 1 Simplified Chinese,
// 2 Korean, 3 Japanese, 4 Vietnamese); empty for keys outside the row.
std::wstring FallbackPromptText(int index, const std::wstring& key);
// The row that speaks the user's language (by languageCode); English for
// languages without a row of their own.
int FallbackRowForLanguage(int languageCode);
