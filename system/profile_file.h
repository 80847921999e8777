// Files the elevated downloader keeps in the user's profile (conf.ini, the
// log files, the analytics staging file, err.txt, the desktop shortcut).
// Every unelevated program of the user can write there, so a link planted at
// such a file or at any folder above it must not turn our write, truncation
// or deletion onto another file. Each call checks the file and every folder
// between the profile folder and it through handles opened without
// following links, refuses a reparse point, and opens the file itself the
// same way.
//
// Every call runs as the desktop user (system/desktop_user.h); callers that
// hand a checked path to an API that opens it itself hold a
// ScopedDesktopUser around both. Without a desktop user nothing is written,
// created or deleted through these calls (reading still works): a program
// of the user could otherwise end the shell to have us act as
// administrator in folders the user controls.
//
// Use: OpenProfileFile instead of CreateFileW/fopen; ReplaceProfileFile to
// swap a file atomically (temporary file beside it, then a write-through
// replace); IsLinkFreeProfilePath before handing a path to an API that
// opens it itself (the profile API, IPersistFile::Save). Paths are wide;
// Utf8ToWidePath turns a UTF-8 path into one.
#pragma once
#include <windows.h>
#include <string>
#include <vector>
#include "base/text_conversion.h"

// The entries to check, from `root` down to `path` itself (root first).
// False when `path` is not below `root` in plain segments ("." or ".."
// segments, "/" separators or empty segments).
bool LinkCheckSteps(const std::wstring& root, const std::wstring& path, std::vector<std::wstring>* steps);

// The folder the checks start from: the user's profile folder when `path`
// lies in it, otherwise the path's drive root.
std::wstring ProfileCheckRoot(const std::wstring& path);

// No step from the check root down to `path` is a reparse point; a missing
// tail (the file, or folders still to be made) is fine.
bool IsLinkFreeProfilePath(const std::wstring& path);

// Whether an open with `access` and `disposition` may write, create,
// truncate or delete.
bool ChangesProfileFile(DWORD access, DWORD disposition);
// Whether such an open may go on: one that changes the file only as the
// desktop user.
bool MayOpenProfileFile(bool as_desktop_user, DWORD access, DWORD disposition);

// CreateFileW for a profile file after the checks, never following a link at
// the file; a handle that turns out to be a reparse point is closed.
// INVALID_HANDLE_VALUE on refusal (also: a change without a desktop user)
// or failure.
HANDLE OpenProfileFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);

// Whole-file helpers on top of OpenProfileFile.
bool ReadProfileFile(const std::wstring& path, std::string* bytes);
bool WriteProfileFile(const std::wstring& path, const std::string& bytes, bool append);
// Writes `bytes` to a temporary file beside `path`, then replaces `path`
// with it (write-through); the temporary file is removed on failure.
bool ReplaceProfileFile(const std::wstring& path, const std::string& bytes);

// Deletes a profile file through a handle opened without following a link
// at it (a link there goes as itself), after the checks above; a file that
// is not there counts as deleted. Never a deletion scheduled for the next
// start, which would follow whatever links exist by then.
bool DeleteProfileFile(const std::wstring& path);

// A path kept in UTF-8 (the analytics staging file) and its wide form: the
// shared conversions; an absolute path never starts with the byte-order mark
// that Utf8ToWide drops.
inline std::wstring Utf8ToWidePath(const std::string& utf8) { return Utf8ToWide(utf8); }
inline std::string WideToUtf8Path(const std::wstring& wide) { return WideToUtf8(wide); }
