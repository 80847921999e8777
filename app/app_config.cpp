/*
 * Builds the data and log folder paths under the shell's local application-data folder and holds
 * the single configuration object.
 */
#include "app/app_config.h"
#include <windows.h>
#include <shlobj.h>
#include "app/global.h"

std::wstring LocalAppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

std::wstring NormalAppConfig::GetLogFolder() { return GetDataFolder() + L"\\PlovexDownloader"; }
std::wstring NormalAppConfig::GetDataFolder() { return LocalAppDataFolder() + L"\\" + Global().productFolder; }

IAppConfig* AppConfig() {
  // C++ runs this initializer once, even when threads race to the first call, and the object is
  // never deleted.
  static IAppConfig* instance = ConcreteFactory<IAppConfig, NormalAppConfig>().Create();
  return instance;
}
