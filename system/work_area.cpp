#include "system/work_area.h"

#include <windows.h>
#include <shlobj.h>

#include "system/file_util.h"

std::wstring PrepareWorkArea() {
  std::wstring base = GetSpecialFolderPath(CSIDL_COMMON_APPDATA, true);
  if (base.empty()) return std::wstring();
  std::wstring path = base + L"\\PlovexDownloader";
  if (!CreateFolder(path)) return std::wstring();
  return path;
}
