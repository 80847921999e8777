// Text conversions between UTF-16 and the 8-bit encodings the program meets:
// the system ANSI code page (the log, narrow configuration values, tool
// command lines) and UTF-8 (documents, service answers, profile paths). Every
// conversion in the program goes through here.
//
// Information can be lost in one direction only: the ANSI code page cannot
// spell every UTF-16 character, so WideToAnsi writes the code page's default
// character (usually "?") for those, and AnsiToWide of that text does not give
// the original back. Keep paths wide wherever a file is acted on; narrow them
// only for logs and texts whose format is narrow.
#pragma once
#include <string>

// UTF-16 to the ANSI code page, the whole string (zeros included).
std::string WideToAnsi(const std::wstring& text);
// Up to the first zero; a null pointer gives empty text.
std::string WideToAnsi(const wchar_t* text);

// The ANSI code page to UTF-16, the whole string (zeros included).
std::wstring AnsiToWide(const std::string& text);
// Up to the first zero; a null pointer gives empty text.
std::wstring AnsiToWide(const char* text);

// UTF-8 to UTF-16. A leading UTF-8 byte-order mark (EF BB BF) is dropped, so
// a text that starts with U+FEFF loses it on the way back from UTF-8;
// invalid sequences are replaced by the system, never an error.
std::wstring Utf8ToWide(const std::string& text);
// UTF-16 to UTF-8; only unpaired surrogates cannot be spelled.
std::string WideToUtf8(const std::wstring& text);
