// The package folder in the protected work area, and the package's path
// inside it. The package's file name is the same in every run for the same
// package, so that a run that was stopped or killed is continued by the next
// (the download journal beside it says what is in). File thread, except
// PackageFileName.
#pragma once
#include <string>

#include "installer/query/package_description.h"

struct PackageFolder {
  std::wstring folder;  // ends with a backslash
  std::wstring path;    // the package file inside it, before the package is known
};

// Makes the folder in the work area `work`; false when there is no work
// area. What earlier runs left in it stays until the package of this run is
// known.
bool PreparePackageFolder(const std::wstring& work, PackageFolder* out);

// The package's file name: from its MD5 when it has one (32 hex digits;
// nothing else of it reaches the name), else one fixed name.
std::wstring PackageFileName(const PackageDescription& package);

// Deletes everything in `folder` but the package `keep` and its journal:
// partial packages of earlier runs, of other packages. Never through a link.
void RemoveOtherPackages(const std::wstring& folder, const std::wstring& keep);
