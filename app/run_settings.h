// What one run of the program was set up with: decided once by the shell
// (configuration resource, command line, conf.ini, language, folders) before
// the main window opens, and never changed after. The engine and the system
// services take it, or the part of it they need, as a value.
#pragma once
#include <string>
#include <vector>

#include "app/prompt_texts.h"

// The installed product's names.
struct ProductNames {
  std::wstring productFolder;   // the install folder's last name ("Plovex")
  std::wstring playerExe;       // in <install>\bin
  std::wstring uninstallerExe;  // in <install>\bin
  std::wstring shortcutName;            // the desktop shortcut's file name
  std::wstring uninstallShortcutName;
  std::wstring shortcutFolder;          // the start menu's folder
  std::string playerVersion;   // written to conf.ini
  std::string romVersion;      // names the engine installer
  std::wstring startParameters;  // the player's command line
  // Files the product holds while it runs; one of them in the way means a
  // product process still runs.
  std::vector<std::string> lockedFiles;
};

// The folders of the run. None ends in a backslash.
struct RunFolders {
  std::wstring work;          // the protected work area (empty: none could be made)
  std::wstring data;          // the per-user data folder (conf.ini, analytics staging)
  std::wstring log;           // the log's folder
  std::wstring localAppData;  // the user's local application data (its volume holds the package)
  // The embedded tools as the work area holds them once written.
  std::wstring sevenZipTool;
  std::wstring graphicsTool;
};

// The switches of the command line.
struct RunSwitches {
  bool unattended = false;           // "-auto": an upgrade that starts without the Install click
  bool unpackAfterDownload = false;  // "-nooverlap"
  bool debug = false;                // "-debug" or the debug variable
  bool international = false;        // the international edition (no code-page warning)
  bool rotational = false;           // the download panel's pictures rotate
};

// The package the command line names ("-url:", "-size:", "-md5:").
struct CommandLinePackage {
  std::string url;
  std::string size;
  std::string md5;
  bool hasFileUrl = false;  // "-url:" was given: the server's size wins
};

// The install folder as the start decided it.
struct StartInstallFolder {
  std::wstring folder;         // the default, or the accepted "-installpath:" folder
  std::wstring requested;      // "-installpath:" as given ("" when none)
  std::string refusedBecause;  // why it was refused ("" when taken or none)
};

struct RunSettings {
  ProductNames product;
  RunFolders folders;
  RunSwitches switches;
  CommandLinePackage commandLine;
  StartInstallFolder installFolder;
  PromptTexts prompts;
  std::wstring languageTag;  // "lan_en", ...
  int languageCode = 0;
  std::string channel;  // the edition's channel ("en", ...)
  // The download-information service and the analytics collector
  // (scheme://host[:port]) and the request URL built from them.
  std::string infoEndpoint;
  std::string analyticsEndpoint;
  std::string infoUrl;
  // What the reports say: "normal" or "upgrade", and the channel's token.
  std::string installType;
  std::string channelToken;
  // The main window's title line (empty: the layout's, with the version).
  std::wstring mainTitle;
};

class CGlobal;
// The settings as the shell's start-up left them in `g`.
RunSettings RunSettingsOf(const CGlobal& g);
