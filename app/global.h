// The one process-wide record of product and run data.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>

// Texts of the prompt table of the chosen language, by prompt key
// ("ServiceError", "DiskSpace", ...).
struct PromptTexts {
  std::map<std::wstring, std::wstring> byKey;
  // The text of a key, or empty.
  std::wstring Get(const std::wstring& key) const {
    auto it = byKey.find(key);
    return it == byKey.end() ? std::wstring() : it->second;
  }
  // The text of a key (or `fallback` when the table has none) with its
  // "{0}" replaced by `value`.
  std::wstring With(const std::wstring& key, const std::wstring& value, const std::wstring& fallback) const {
    std::wstring text = Get(key);
    if (text.empty()) text = fallback;
    size_t at = text.find(L"{0}");
    if (at != std::wstring::npos) text.replace(at, 3, value);
    return text;
  }
};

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
