/*
 * Builds the product's registry key names and reads and writes its setup, uninstall, high-DPI,
 * identifier and backup records. Key names come from RegistryKeyPrefix plus the product name or
 * product folder, and reg_util always opens them in the 64-bit view. Most readers ignore whether
 * RegReadString succeeded and return true, leaving the output as it was. HoldsEarlierInstallation
 * looks at files instead of the registry.
 */
#include "system/registry_records.h"

#include <windows.h>

#include "app/app_config.h"
#include "base/text_conversion.h"
#include "system/admin_folder.h"
#include "system/reg_util.h"
#include "system/sys_info.h"

const wchar_t kHighDpiLayersKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
const wchar_t kProductIdKey[] = L"SOFTWARE\\Plovex\\PlovexId";
// The machine half of HKEY_CLASSES_ROOT only: the merged view also shows
// HKCU\Software\Classes, which any program of the user can write.
const wchar_t kBackupRecordKey[] = L"SOFTWARE\\Classes\\RegNodMore.01lx";

// True gives the Wow6432Node prefix, which through reg_util's 64-bit view names the 32-bit view
// explicitly.
std::wstring RegistryKeyPrefix(bool is64) { return is64 ? L"SOFTWARE\\Wow6432Node\\" : L"SOFTWARE\\"; }

std::wstring SetupInfoKey(bool is64) {
  // Assembled narrow, as the product name is, then taken to UTF-16.
  std::string key = WideToAnsi(RegistryKeyPrefix(is64)) + AppConfig()->GetProductNameA() + "\\SetupInfo";
  // Example: with false the key is "SOFTWARE\" plus the product name plus "\SetupInfo".
  return AnsiToWide(key);
}

std::wstring UninstallKey(bool is64, const std::wstring& product_folder) {
  return RegistryKeyPrefix(is64) + L"Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product_folder;
}

// Every write's result is ignored; InstallPath and unInstallPath both get the install folder.
void WriteSetupRecords(const SetupRecords& records) {
  std::wstring setup = SetupInfoKey(records.is64);
  RegWriteString(HKEY_LOCAL_MACHINE, setup, L"InstallPath", records.installFolder);
  RegWriteString(HKEY_LOCAL_MACHINE, setup, L"unInstallPath", records.installFolder);

  std::wstring uninstall = UninstallKey(records.is64, records.productFolder);
  // Quoted: an unquoted path with spaces lets Windows try "C:\Program.exe".
  std::wstring uninstaller = L"\"" + records.installFolder + L"\\bin\\" + records.uninstallerExe + L"\"";
  AppConfig()->GetProtocolName();  // read with the records, stored nowhere
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"UninstallString", uninstaller);
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayIcon", uninstaller);
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayVersion", GetModuleVersionText(nullptr));
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"DisplayName", AppConfig()->GetProductNameW());
  RegWriteString(HKEY_LOCAL_MACHINE, uninstall, L"Publisher", AppConfig()->GetPublisher());
}

void WriteHighDpiFlag(const std::wstring& player_path) {
  // Per user: the value name is the player's full path, and its data is the compatibility layer
  // string.
  RegWriteString(HKEY_CURRENT_USER, kHighDpiLayersKey, player_path, L"~ HIGHDPIAWARE");
}

// The probe is passed in; when it cannot decide, false is returned and neither output is touched.
// Otherwise *is64 is set and true is returned even when the read fails.
bool ReadPreviousInstallPathWith(bool (*wow64_probe)(bool* determined), std::wstring* path, bool* is64) {
  bool determined = false;
  bool wow64 = wow64_probe(&determined);
  if (!determined) return false;
  *is64 = wow64;
  RegReadString(HKEY_LOCAL_MACHINE, SetupInfoKey(wow64), L"InstallPath", path);
  return true;
}

bool ReadPreviousInstallPath(std::wstring* path, bool* is64) {
  return ReadPreviousInstallPathWith(QueryWow64, path, is64);
}

bool ReadInstalledVersion(bool is64, const std::wstring& product_folder, std::wstring* version) {
  RegReadString(HKEY_LOCAL_MACHINE, UninstallKey(is64, product_folder), L"DisplayVersion", version);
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

// Both values must read, through the 64-bit view of the machine hive, before either output is set;
// either output may be null.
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
  // Any one of three files suffices: the player or the uninstaller in bin (an empty name is
  // skipped), or kCommitMarkName directly in the folder; a folder of that name does not count.
  return (!player_exe.empty() && is_file(folder + L"\\bin\\" + player_exe)) ||
         (!uninstaller_exe.empty() && is_file(folder + L"\\bin\\" + uninstaller_exe)) ||
         is_file(folder + L"\\" + kCommitMarkName);
}
