// The run's package folder in the protected work area, and the package's path
// inside it. File thread.
#pragma once
#include <string>

struct PackageFolder {
  std::wstring folder;  // ends with a backslash
  std::wstring path;    // the package file inside it
};

// Makes the folder in the work area `work` (emptied of earlier packages
// afterwards, on the file thread); false when there is no work area.
bool PreparePackageFolder(const std::wstring& work, PackageFolder* out);
