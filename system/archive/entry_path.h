// Entry names come from the archive, that is from outside: before anything
// is written for an entry, its stored name must keep the output inside the
// output folder.
#pragma once
#include <string>

// True when the stored name is a plain relative path: no leading separator,
// no drive or stream colon, no segment made only of dots and blanks (".",
// ".."), no device name (CON, NUL, COM1, ...). Both "\" and "/" separate.
bool IsSafeEntryName(const wchar_t* name);

// True when `path`, after the system's own path normalisation, lies strictly
// inside `folder`.
bool IsInsideFolder(const std::wstring& folder, const std::wstring& path);
