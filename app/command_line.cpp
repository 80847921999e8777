#include <windows.h>
#include <shellapi.h>
#include <cstring>
#include "app/app_config.h"
#include "app/config_file.h"
#include "app/language.h"
#include "app/startup.h"
#include "base/text_conversion.h"
#include "log/log.h"
#include "system/sys_info.h"
#include "system/token_elevation.h"

namespace {

// The option's value: the rest of the argument, cut to the value buffer.
std::wstring ValueOf(const std::wstring& arg, const wchar_t* option) {
  size_t from = wcslen(option);
  std::wstring value = from < arg.size() ? arg.substr(from) : std::wstring();
  if (value.size() > kMaxOptionValue) value.resize(kMaxOptionValue);
  return value;
}

// Options stand at the start of their argument: a value that merely contains
// an option's text (a folder named "a-debug") is a value, not that option.
bool Is(const std::wstring& arg, const wchar_t* option) { return arg.compare(0, wcslen(option), option) == 0; }

void HandleArgument(const std::wstring& arg, CGlobal& g) {
  if (Is(arg, L"-fileurl:")) {
    g.hasFileUrl = true;
  } else if (Is(arg, L"-debug")) {
    g.debugMode = true;
  } else if (Is(arg, L"-lan:")) {
    g.languageOverride = WideToAnsi(ValueOf(arg, L"-lan:"));
  } else if (Is(arg, L"-unExternalZel:")) {
    g.officialChannel = false;
  } else if (Is(arg, L"-installpath:")) {
    g.cmdInstallPath = ValueOf(arg, L"-installpath:");
  } else if (Is(arg, L"-url:")) {
    g.packageUrl = WideToAnsi(ValueOf(arg, L"-url:"));
  } else if (Is(arg, L"-size:")) {
    g.packageSize = WideToAnsi(ValueOf(arg, L"-size:"));
  } else if (Is(arg, L"-md5:")) {
    g.packageMd5 = WideToAnsi(ValueOf(arg, L"-md5:"));
  } else if (Is(arg, L"-nooverlap")) {
    g.unpackAfterDownload = true;
  } else if (Is(arg, L"-auto")) {
    g.autoUpgrade = true;
    g.installType = "upgrade";
  }
}

}  // namespace

void ParseArguments(const wchar_t* commandLine, CGlobal& g) {
  if (!commandLine) return;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  if (!argv) return;
  for (int i = 1; i < argc; ++i) HandleArgument(argv[i], g);
  LocalFree(argv);
}

void ReadDebugVariable(CGlobal& g, bool elevated) {
  // Any unelevated program of the user can set the user's environment, which
  // an elevated process inherits: it does not decide for that process.
  if (elevated) return;
  char buf[100] = {};
  // A value too long for the buffer still exists and is not empty.
  if (GetEnvironmentVariableA("JirssvYxxgs8714", buf, sizeof buf) > 0) g.debugMode = true;
}

void SetIdentity(CGlobal& g) {
  ReadMacAddress();
  SetChannelIdentity(g);
}

void ReadMacAddress() { macAddress = GetMacAddress(); }

void SetChannelIdentity(CGlobal& g) {
  IAppConfig* config = AppConfig();
  if (g.languageCode != 0) {
    channelId = config->GetChannelId();
    channelToken = config->GetChannelToken();
  } else {
    channelId = config->GetChannelIdDomestic();
    channelToken = config->GetChannelTokenDomestic();
  }
}

void SetShortcutNames(CGlobal& g) {
  if (g.languageCode != 0) {
    g.shortcutName = L"Plovex";
    g.uninstallShortcutName = L"Plovex_unload";
    g.shortcutFolder = L"\\" + g.productFolder;
  } else {
    g.shortcutName = L"璞珞";
    g.uninstallShortcutName = L"璞珞卸载器";
    g.shortcutFolder = L"\\Plovex";
  }
  std::wstring suffix = AppConfig()->GetShortcutSuffix();
  g.shortcutName += suffix;
  g.uninstallShortcutName += suffix;
}

bool ParseCommandLine(const wchar_t* commandLine) {
  CGlobal& g = Global();
  ParseArguments(commandLine, g);
  ReadDebugVariable(g, ProcessRunsElevated());
  simlog::SetDebugMode(g.debugMode);
  DecideLanguage(ReadConfLanguage(), GetSystemDefaultLangID(), g, &languageIndex);
  // The adapter address waits until the window is up (ReadMacAddress, by
  // the application run): the list of adapters is slow to read.
  SetChannelIdentity(g);
  SetShortcutNames(g);
  return true;
}
