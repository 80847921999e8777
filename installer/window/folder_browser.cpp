/*
 * Appends the product folder to a picked folder unless the picked folder's last part already is
 * it.
 */
#include "installer/window/folder_browser.h"

std::wstring WithProductFolder(const std::wstring& folder, const std::wstring& product) {
  // A cancelled pick stays empty, so the caller can tell it apart.
  if (folder.empty()) return folder;
  size_t slash = folder.rfind(L'\\');
  std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  if (last == product) return folder;
  // A trailing backslash is not doubled: "C:\" with product "Game" gives "C:\Game".
  return folder + (folder.back() == L'\\' ? L"" : L"\\") + product;
}

std::wstring BrowseForInstallFolder(HWND owner, const std::wstring& product, const FolderPickerTexts& texts,
                                    const std::wstring& start) {
  return WithProductFolder(PickFolder(owner, texts, start), product);
}
