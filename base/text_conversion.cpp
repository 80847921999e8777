/*
 * Converts between UTF-16 and either the ANSI code page or UTF-8 through the Win32 converters,
 * each in two calls: the first, with no buffer, measures the result, and the second writes into a
 * string of that size.
 */
#include "base/text_conversion.h"

#include <windows.h>

namespace {

// `length` -1 converts a zero-terminated text, its terminator included.
std::string FromWide(UINT code_page, const wchar_t* text, int length) {
  int n = WideCharToMultiByte(code_page, 0, text, length, nullptr, 0, nullptr, nullptr);
  // A failed measurement gives empty text.
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text, length, &out[0], n, nullptr, nullptr);
  // With length -1 the count includes the terminator: L"ab" measures 3, and the resize leaves
  // "ab".
  if (length < 0) out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::wstring ToWide(UINT code_page, const char* text, int length) {
  int n = MultiByteToWideChar(code_page, 0, text, length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text, length, &out[0], n);
  if (length < 0) out.resize(static_cast<size_t>(n - 1));
  return out;
}

}  // namespace

std::string WideToAnsi(const std::wstring& text) {
  // Empty input returns early, because the converters reject a length of zero.
  if (text.empty()) return std::string();
  return FromWide(CP_ACP, text.data(), static_cast<int>(text.size()));
}

std::string WideToAnsi(const wchar_t* text) {
  if (!text || !*text) return std::string();
  return FromWide(CP_ACP, text, -1);
}

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return std::wstring();
  return ToWide(CP_ACP, text.data(), static_cast<int>(text.size()));
}

std::wstring AnsiToWide(const char* text) {
  if (!text || !*text) return std::wstring();
  return ToWide(CP_ACP, text, -1);
}

std::wstring Utf8ToWide(const std::string& text) {
  // A text shorter than three bytes cannot match and keeps from at 0. A text that is only the mark
  // gives from 3 and an empty result.
  size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // the byte-order mark
  if (text.size() <= from) return std::wstring();
  return ToWide(CP_UTF8, text.data() + from, static_cast<int>(text.size() - from));
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  return FromWide(CP_UTF8, text.data(), static_cast<int>(text.size()));
}
