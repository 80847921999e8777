#include "system/archive/entry_path.h"

#include <windows.h>
#include <wctype.h>

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool EqualsIgnoreCase(const wchar_t* a, size_t n, const wchar_t* b) {
  size_t i = 0;
  for (; i < n && b[i]; i++)
    if (towupper(a[i]) != towupper(b[i])) return false;
  return i == n && b[i] == 0;
}

// The system treats these names as devices in any folder, with or without
// an extension ("nul.txt"), and with trailing blanks.
bool IsDeviceName(const wchar_t* seg, size_t len) {
  size_t base = 0;
  while (base < len && seg[base] != L'.') base++;
  while (base > 0 && seg[base - 1] == L' ') base--;
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
  for (const wchar_t* d : kDevices)
    if (EqualsIgnoreCase(seg, base, d)) return true;
  if (base == 4 && (EqualsIgnoreCase(seg, 3, L"COM") || EqualsIgnoreCase(seg, 3, L"LPT"))) {
    wchar_t digit = seg[3];
    // COM1..COM9, LPT1..LPT9 and the superscript forms ¹ ² ³.
    if ((digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) return true;
  }
  return false;
}

bool IsDotsAndBlanks(const wchar_t* seg, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (seg[i] != L'.' && seg[i] != L' ') return false;
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, &out[0], nullptr);
  if (n == 0 || n >= out.size()) return std::wstring();
  out.resize(n);
  return out;
}

}  // namespace

bool IsSafeEntryName(const wchar_t* name) {
  if (!name || !*name || IsSeparator(name[0])) return false;
  for (const wchar_t* p = name; *p; p++)
    if (*p == L':') return false;
  const wchar_t* seg = name;
  for (;;) {
    const wchar_t* end = seg;
    while (*end && !IsSeparator(*end)) end++;
    size_t len = static_cast<size_t>(end - seg);
    // Empty segments ("a//b") collapse harmlessly; everything else is looked at.
    if (len != 0 && (IsDotsAndBlanks(seg, len) || IsDeviceName(seg, len))) return false;
    if (!*end) break;
    seg = end + 1;
  }
  return true;
}

bool IsInsideFolder(const std::wstring& folder, const std::wstring& path) {
  std::wstring base = FullPath(folder);
  std::wstring full = FullPath(path);
  if (base.empty() || full.empty()) return false;
  while (!base.empty() && IsSeparator(base.back())) base.pop_back();
  if (full.size() <= base.size() + 1) return false;
  // Both texts come from the same folder text, so its spelling is kept.
  if (full.compare(0, base.size(), base) != 0) return false;
  return IsSeparator(full[base.size()]);
}
