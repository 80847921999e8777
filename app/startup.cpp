#include "app/startup.h"
#include <shlobj.h>
#include <vector>
#include "app/app_config.h"
#include "app/config_file.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "log/log.h"
#include "system/desktop_user.h"
#include "system/install_folder_text.h"
#include "system/sys_info.h"
#include "system/volume_security.h"
#include "system/work_area.h"

std::wstring DefaultInstallRoot(bool vistaOrLater, bool fixedDriveD, const std::wstring& fileSystemOfD,
                                const std::wstring& programFiles) {
  // Only a drive that stores access lists can keep the installed programs
  // an administrator's.
  if (fixedDriveD && IsAccessListFileSystemName(fileSystemOfD)) return L"D:\\Program Files";
  return vistaOrLater ? programFiles : L"C:\\Program Files";
}

std::wstring LogFolderWithoutDesktopUser(const std::wstring& work_area) { return work_area + L"\\log"; }

void DerivePaths(CGlobal& g) {
  g.packagePath = LocalAppDataFolder();
  g.logPath = AppConfig()->GetLogFolder();
  g.dataPath = AppConfig()->GetDataFolder();
}

void DeriveInstallPath(CGlobal& g, const std::wstring& root) {
  const std::wstring default_path = root + L"\\" + g.productFolder;
  g.installPath = default_path;
  g.cmdInstallPathRefused.clear();
  if (g.cmdInstallPath.empty()) return;
  // The same checks as a folder typed in the custom panel.
  std::wstring folder;
  InstallFolderVerdict verdict = ResolveUserInstallFolder(g.cmdInstallPath, g.productFolder, &folder);
  if (verdict == kInstallFolderAccepted) {
    g.installPath = folder;
    return;
  }
  // The flow tells the user (or, unattended, fails): nothing is installed
  // into another folder than the one asked for without a word.
  g.cmdInstallPathRefused = InstallFolderVerdictText(verdict);
  SIMLOG_ALWAYS("DoApp.cpp", "-installpath: refused (%s)", InstallFolderVerdictText(verdict));
}

void DerivePathsAndStartLog() {
  CGlobal& g = Global();
  DerivePaths(g);
  g.workPath = PrepareWorkArea();
  // The log folder is the user's: made as the desktop user. Without one
  // nothing is written there, and the log goes to the protected work area.
  const bool as_user = DesktopUserToken() != nullptr;
  const bool protected_log = !as_user && !g.workPath.empty();
  if (protected_log) g.logPath = LogFolderWithoutDesktopUser(g.workPath);
  {
    ScopedDesktopUser user;
    if (user.asDesktopUser() || protected_log) CreateFolderTree(g.logPath);
  }
  simlog::LogAssist& log = simlog::GetLog();
  log.SetFilePrefix(AppConfig()->GetLogName());
  log.SetProtectedFolder(protected_log);
  log.Start(3, g.logPath);
  SIMLOG_ALWAYS("DoApp.cpp", "###########################################");
  if (!as_user) SIMLOG_ALWAYS("DoApp.cpp", "no desktop user: nothing is written in the profile");

  // Vista and later report codes above 6; older or undetermined systems below.
  bool vista = GetOsVersionCode() > 6;
  wchar_t programFiles[MAX_PATH] = {};
  if (vista) SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
  const bool fixed_d = HasFixedDriveD();
  DeriveInstallPath(g, DefaultInstallRoot(vista, fixed_d, fixed_d ? FileSystemNameOf(L"D:\\") : std::wstring(),
                                          programFiles));
}

void PrepareAfterWindow() { base::StartWorkerThreads(); }

std::string ProgramVersionText(HMODULE module) { return WideToAnsi(GetModuleVersionText(module)); }

void WriteStartLogLines() {
  CGlobal& g = Global();
  SIMLOG_ALWAYS("DoApp.cpp", "downloader start:OS language:%d    %d", g.systemLangId, languageIndex);
  g.downloaderVersion = ProgramVersionText(appInstance);
  // Edition words in GBK: 官网版 / 内网版 (official site / internal),
  // 国际版 / 国内版 (international / domestic).
  const char* edition = g.officialChannel ? "\xB9\xD9\xCD\xF8\xB0\xE6" : "\xC4\xDA\xCD\xF8\xB0\xE6";
  const char* market = g.international ? "\xB9\xFA\xBC\xCA\xB0\xE6" : "\xB9\xFA\xC4\xDA\xB0\xE6";
  // "%s程序启动,版本为%s": "%s program started, version is %s"
  SIMLOG_DEBUG("DoApp.cpp", "%s\xB3\xCC\xD0\xF2\xC6\xF4\xB6\xAF,\xB0\xE6\xB1\xBE\xCE\xAA%s", edition, market);
  SIMLOG_DEBUG("DoApp.cpp", "Param Path:%s", WideToAnsi(g.cmdInstallPath).c_str());
}
