// The backup copy of the package that the product leaves for the downloader.
// Its record names a path; the downloader runs elevated, so the path is
// trusted only as far as an opened handle confirms it: a regular file (no
// link), of the recorded size, directly inside one of the folders the
// installer owns. Anything else is left where it is; nothing is ever
// scheduled for deletion at restart on the word of the record.
#pragma once
#include <string>
#include <vector>

// True when `path` names an entry directly inside `folder`: the same folder
// (ignoring case and a "\\?\" prefix) followed by one plain name. Text that
// a resolved path never carries refuses the match: "." or ".." segments, "/"
// separators, empty segments, names ending in a dot or a space.
bool IsDirectlyInside(const std::wstring& folder, const std::wstring& path);

// Deletes the file of the record when the rules above hold for its final
// path; `owned_folders` are the installer's folders (empty ones are skipped).
// True when the file was deleted.
bool RemoveBackupCopy(const std::wstring& path, const std::wstring& size_text,
                      const std::vector<std::wstring>& owned_folders);
