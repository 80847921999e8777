// String values of the registry, always through the 64-bit view, so that a
// key under "SOFTWARE\Wow6432Node\" names the 32-bit view explicitly.
#pragma once
#include <windows.h>
#include <string>

// Reads a value (its type unchecked) of at most 1023 characters; a longer
// value cannot be read. False when the key or value cannot be read.
bool RegReadString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name,
                   std::wstring* text);
// Creates the key when missing and writes the value as REG_SZ.
bool RegWriteString(HKEY root, const std::wstring& sub_key, const std::wstring& value_name,
                    const std::wstring& text);
