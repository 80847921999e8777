// The folder browser of the custom panel: the toolkit's own folder picker
// (ui/folder_picker.h; no shell dialog in the elevated process), and the
// product folder added to the chosen folder unless it already ends in it.
// The answer goes into the folder field and is checked like typed text.
#pragma once
#include <windows.h>
#include <string>

#include "ui/folder_picker.h"

// `start`: the folder the picker opens at (the field's text). Empty when the
// user cancelled.
std::wstring BrowseForInstallFolder(HWND owner, const std::wstring& product_folder, const FolderPickerTexts& texts,
                                    const std::wstring& start);
// The product folder added unless the folder's last part already is it.
std::wstring WithProductFolder(const std::wstring& folder, const std::wstring& product_folder);
