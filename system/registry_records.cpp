#include "system/registry_records.h"

#include <windows.h>

#include "app/app_config.h"
#include "app/global.h"
#include "base/text_conversion.h"
#include "system/admin_folder.h"
#include "system/product_paths.h"
#include "system/reg_util.h"
#include "system/sys_info.h"

const wchar_t kHighDpiLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
const wchar_t kProductIdKey[] = L"SOFTWARE\\Plovex\\PlovexId";
// The machine half of HKEY_CLASSES_ROOT only: the merged view also shows
// HKCU\Software\Classes, which any program of the user can write.
const wchar_t kBackupRecordKey[] = L"SOFTWARE\\Classes\\RegNodMore.01lx";

std::wstring RegistryKeyPrefix() {
  return Global().is64BitOs ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\";
}

std::wstring SetupInfoKey() {
  // Assembled narrow, as the product name is, then taken to UTF-16.
  std::string key = WideToAnsi(RegistryKeyPrefix()) + AppConfig()->GetProductNameA() + "\\SetupInfo";
  return AnsiToWide(key);
}

std::wstring UninstallKey() {
  return RegistryKeyPrefix() + L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + Global().productFolder;
}

void WriteSetupRecords() {
  CGlobal& g = Global();
  std::wstring setup = SetupInfoKey();
  RegWriteString(HKEY_LOCAL_MACHINE, setup, L"InstallPath", g.installPath);
  RegWriteString(HKEY_LOCAL_MACHINE, setup, L"unInstallPath", g.installPath);

  std::wstring uninstall = UninstallKey();
  // Quoted: an unquoted path with spaces lets Windows try "C:\Program.exe".
  std::wstring uninstaller = L"\"" + g.installPath + L"\\bin\\" + g.uninstallerExe + L"\"";
  AppConfig()->GetProtocolName();  // read with the records, stored nowhere
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"UninstallString", uninstaller);
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayIcon", uninstaller);
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayVersion", GetModuleVersionText(nullptr));
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayName", AppConfig()->GetProductNameW());
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"Publisher", AppConfig()->GetPublisher());
}

void WriteHighDpiFlag() {
  RegWriteString(HKEY_CURRENT_USER, kHighDpiLayersKey, PlayerPath(), L"~ HIGHDPIAWARE");
}

bool ReadPreviousInstallPathWith(bool (*wow64_probe)(bool* determined), std::wstring* path) {
  bool determined = false;
  bool wow64 = wow64_probe(&determined);
  if (!determined) return false;
  if (wow64) Global().is64BitOs = true;
  RegReadString(HKEY_LOCAL_MACHINE, SetupInfoKey(), L"InstallPath", path);
  return true;
}

bool ReadPreviousInstallPath(std::wstring* path) {
  return ReadPreviousInstallPathWith(QueryWow64, path);
}

bool ReadInstalledVersion(std::wstring* version) {
  RegReadString(HKEY_LOCAL_MACHINE, UninstallKey(), L"DisplayVersion", version);
  return true;
}

bool ReadProductId(std::wstring* id) {
  RegReadString(HKEY_CURRENT_USER, kProductIdKey, L"PlovexId", id);
  return true;
}

bool WriteProductId(const std::wstring& id) {
  RegWriteString(HKEY_CURRENT_USER, kProductIdKey, L"PlovexId", id);
  return true;
}

bool ReadBackupRecord(std::wstring* backup_path, std::wstring* backup_size) {
  std::wstring path, size;
  if (!RegReadString(HKEY_LOCAL_MACHINE, kBackupRecordKey, L"backup", &path)) return false;
  if (!RegReadString(HKEY_LOCAL_MACHINE, kBackupRecordKey, L"backupsize", &size)) return false;
  if (backup_path) *backup_path = path;
  if (backup_size) *backup_size = size;
  return true;
}

bool HoldsEarlierInstallation(const std::wstring& folder, const std::wstring& player_exe,
                              const std::wstring& uninstaller_exe) {
  auto is_file = [](const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  return (!player_exe.empty() && is_file(folder + L"\\bin\\" + player_exe)) ||
         (!uninstaller_exe.empty() && is_file(folder + L"\\bin\\" + uninstaller_exe)) ||
         is_file(folder + L"\\" + kCommitMarkName);
}
