#include "installer/window/folder_browser.h"

#include <shlobj.h>

std::wstring BrowseForInstallFolder(HWND owner, const std::wstring& product) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.lpszTitle = L"\x8BF7\x9009\x62E9\x6587\x4EF6\x5939";  // "please choose a folder"
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  std::wstring folder;
  if (chosen) {
    wchar_t path[MAX_PATH] = {};
    if (SHGetPathFromIDListW(chosen, path)) folder = path;
    CoTaskMemFree(chosen);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  if (folder.empty()) return folder;
  size_t slash = folder.rfind(L'\\');
  std::wstring last = slash == std::wstring::npos ? folder : folder.substr(slash + 1);
  if (last != product) folder += (folder.back() == L'\\' ? L"" : L"\\") + product;
  return folder;
}
