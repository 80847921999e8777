// The prompt table of the chosen language, by key.
#pragma once
#include <map>
#include <string>

// Texts of the prompt table of the chosen language, by prompt key
// ("ServiceError", "DiskSpace", ...).
struct PromptTexts {
  std::map<std::wstring, std::wstring> byKey;
  // The text of a key, or empty.
  std::wstring Get(const std::wstring& key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? std::wstring() : it->second;
  }
  // The text of a key (or `fallback` when the table has none) with its
  // "{0}" replaced by `value`.
  std::wstring With(const std::wstring& key, const std::wstring& value, const std::wstring& fallback) const {
    std::wstring text = Get(key);
    if (text.empty()) text = fallback;
    size_t at = text.find(L"{0}");
    if (at != std::wstring::npos) text.replace(at, 3, value);
    return text;
  }
};
