// Every registry record of the product: setup information, the entry in the
// list of installed programs, the high-DPI compatibility flag, the product
// identifier and the backup record left by the product. All values are
// strings in the 64-bit view; on 64-bit Windows the 32-bit branch is named
// explicitly ("SOFTWARE\Wow6432Node\") on a 64-bit system.
#pragma once
#include <string>

// "SOFTWARE\Wow6432Node\" on a 64-bit system, else "SOFTWARE\".
std::wstring RegistryKeyPrefix(bool is64);
// prefix + product name + "\SetupInfo".
std::wstring SetupInfoKey(bool is64);
// prefix + "Microsoft\Windows\CurrentVersion\Uninstall\" + product_folder.
std::wstring UninstallKey(bool is64, const std::wstring& product_folder);
extern const wchar_t kHighDpiLayersKey[];
extern const wchar_t kProductIdKey[];
extern const wchar_t kBackupRecordKey[];

// What the records of an installation say.
struct SetupRecords {
  std::wstring installFolder;
  std::wstring productFolder;
  std::wstring uninstallerExe;  // in installFolder\bin
  bool is64 = false;            // the system is 64-bit
};
// "InstallPath" and "unInstallPath", then the five uninstall values.
void WriteSetupRecords(const SetupRecords& records);
// The player's path -> "~ HIGHDPIAWARE" under the compatibility layers.
void WriteHighDpiFlag(const std::wstring& player_path);

// Runs the WOW64 probe first: false (and nothing read) when the probe could
// not tell. Otherwise *is64 tells whether the system is 64-bit (this
// program runs under WOW64), "InstallPath" is read from that branch (left
// empty when absent), and the result is true.
bool ReadPreviousInstallPath(std::wstring* path, bool* is64);
// Whether the folder a record names still holds an installation of ours:
// the player or the uninstaller in its "bin", or the mark of a commit under
// way. A record whose folder holds something else is stale: that folder is
// another's now, and nothing of it is taken over.
bool HoldsEarlierInstallation(const std::wstring& folder, const std::wstring& player_exe,
                              const std::wstring& uninstaller_exe);
// The same with the probe given.
bool ReadPreviousInstallPathWith(bool (*wow64_probe)(bool* determined), std::wstring* path, bool* is64);
// "DisplayVersion" of the uninstall entry when present; always true.
bool ReadInstalledVersion(bool is64, const std::wstring& product_folder, std::wstring* version);
// The analytics identifier of this user; always true.
bool ReadProductId(std::wstring* id);
bool WriteProductId(const std::wstring& id);
// True only when both "backup" and "backupsize" were read (from
// HKEY_LOCAL_MACHINE, never the per-user classes).
bool ReadBackupRecord(std::wstring* backup_path, std::wstring* backup_size);
