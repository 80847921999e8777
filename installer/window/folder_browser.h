// The folder browser of the custom panel: the shell's folder dialog, and the
// product folder added to the chosen folder unless it already ends in it.
#pragma once
#include <windows.h>
#include <string>

// Empty when the user cancelled.
std::wstring BrowseForInstallFolder(HWND owner, const std::wstring& product_folder);
