// What a path names right now: nothing, a file or a folder, from its
// attributes. A link reports its own kind (a folder link is a folder). The
// answer can be stale by the time it is used: code that must not act through
// a planted link checks the handle it opens instead.
#pragma once
#include <string>

// Something (file or folder) exists at `path`.
bool PathExists(const std::wstring& path);
// A folder exists at `path`.
bool IsFolder(const std::wstring& path);
// Something other than a folder exists at `path`.
bool IsFile(const std::wstring& path);
