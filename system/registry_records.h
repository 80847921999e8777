// Every registry record of the product: setup information, the entry in the
// list of installed programs, the high-DPI compatibility flag, the product
// identifier and the backup record left by the product. All values are
// strings in the 64-bit view; on 64-bit Windows the 32-bit branch is named
// explicitly ("SOFTWARE\Wow6432Node\") when is64BitOs is set.
#pragma once
#include <string>

// "SOFTWARE\Wow6432Node\" or "SOFTWARE\" by is64BitOs.
std::wstring RegistryKeyPrefix();
// prefix + product name + "\SetupInfo".
std::wstring SetupInfoKey();
// prefix + "Microsoft\Windows\CurrentVersion\Uninstall\" + productFolder.
std::wstring UninstallKey();
extern const wchar_t kHighDpiLayersKey[];
extern const wchar_t kProductIdKey[];
extern const wchar_t kBackupRecordKey[];

// "InstallPath" and "unInstallPath", then the five uninstall values.
void WriteSetupRecords();
// The player's path -> "~ HIGHDPIAWARE" under the compatibility layers.
void WriteHighDpiFlag();

// Runs the WOW64 probe first: false (and nothing read) when the probe could
// not tell. Otherwise sets is64BitOs when running under WOW64, reads
// "InstallPath" (left empty when absent) and returns true.
bool ReadPreviousInstallPath(std::wstring* path);
// Whether the folder a record names still holds an installation of ours:
// the player or the uninstaller in its "bin", or the mark of a commit under
// way. A record whose folder holds something else is stale: that folder is
// another's now, and nothing of it is taken over.
bool HoldsEarlierInstallation(const std::wstring& folder, const std::wstring& player_exe,
                              const std::wstring& uninstaller_exe);
// The same with the probe given.
bool ReadPreviousInstallPathWith(bool (*wow64_probe)(bool* determined), std::wstring* path);
// "DisplayVersion" of the uninstall entry when present; always true.
bool ReadInstalledVersion(std::wstring* version);
// The analytics identifier of this user; always true.
bool ReadProductId(std::wstring* id);
bool WriteProductId(const std::wstring& id);
// True only when both "backup" and "backupsize" were read (from
// HKEY_LOCAL_MACHINE, never the per-user classes).
bool ReadBackupRecord(std::wstring* backup_path, std::wstring* backup_size);
