// The one process-wide record of product and run data.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>

#include "app/prompt_texts.h"

class CGlobal {
 public:
  CGlobal() = default;
  virtual ~CGlobal() = default;

  HWND utilityWindow = nullptr;
  std::wstring installPath;
  std::wstring startParameters;
  std::wstring packagePath;
  std::string infoUrl;
  std::string packageUrl;
  std::string packageSize;
  std::string packageMd5;
  std::wstring packageFolderPath;
  std::wstring logPath;
  bool hasFileUrl = false;
  bool debugMode = false;
  std::wstring graphicsToolPath;
  std::wstring previousInstallPath;
  std::wstring dataPath;
  // The protected work area (system/work_area.h); no trailing backslash.
  std::wstring workPath;
  unsigned short systemLangId = 0;
  bool officialChannel = true;
  bool international = false;
  std::wstring shortcutName;
  std::wstring shortcutFolder;
  std::wstring uninstallShortcutName;
  std::wstring languageTag;
  std::wstring promptResourceName;
  int languageCode = 0;
  bool is64BitOs = false;
  PromptTexts prompts;
  std::wstring productFolder;
  std::wstring playerExe;
  std::wstring uninstallerExe;
  std::wstring windowClassName;
  std::string token;
  std::string downloaderVersion;
  std::wstring mainTitle;
  std::string playerVersion;
  std::vector<std::string> lockedFiles{"PlovexCommon.dll", "plovex.rcc"};
  bool rotational = false;
  std::string romVersion;
  std::string languageOverride;
  std::wstring animationImagePath;
  std::string channel;
  std::wstring sevenZipToolPath;
  std::wstring cmdInstallPath;
  // Why "-installpath:" was refused ("": it was taken, or none was given).
  std::string cmdInstallPathRefused;
  bool autoUpgrade = false;
  // "-nooverlap": the package is unpacked after its download, not while it arrives.
  bool unpackAfterDownload = false;
  std::string installType = "normal";
  // Product endpoints, compiled into the configuration resource by the build
  // (scheme, host and optional port; no path). Nothing at run time changes them.
  std::string infoEndpoint;
  std::string analyticsEndpoint;
};

// The process-wide instance.
CGlobal& Global();

// Start-up globals kept outside the record.
extern std::string channelId;
extern std::string channelToken;
extern std::string macAddress;
extern int languageIndex;
// The program's instance handle (resources are loaded from it).
extern HINSTANCE appInstance;
// Number of the registered "TaskbarButtonCreated" message.
extern UINT taskbarButtonCreatedMessage;
