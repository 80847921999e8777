// Files and folders that tests make and clear away.
#pragma once
#include <string>

namespace test_support {

// Removes a file, or a folder with everything in it (read-only entries too).
// True when nothing is left at `path`.
bool RemoveTree(const std::wstring& path);

}  // namespace test_support
