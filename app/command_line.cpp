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

namespace {

// The option's value: the argument from the position of the option's
// length to its end, cut to the value buffer.
std::wstring ValueOf(const std::wstring& arg, const wchar_t* option) {
  size_t from = wcslen(option);
  std::wstring value = from < arg.size() ? arg.substr(from) : std::wstring();
  if (value.size() > kMaxOptionValue) value.resize(kMaxOptionValue);
  return value;
}

bool Has(const std::wstring& arg, const wchar_t* option) { return arg.find(option) != std::wstring::npos; }

void HandleArgument(const std::wstring& arg, CGlobal& g) {
  if (Has(arg, L"-fileurl:")) {
    g.hasFileUrl = true;
    return;
  }
  if (Has(arg, L"-debug")) {
    g.debugMode = true;
    return;
  }
  if (Has(arg, L"-lan:")) {
    g.languageOverride = WideToAnsi(ValueOf(arg, L"-lan:"));
    return;
  }
  if (Has(arg, L"-unExternalZel:")) g.officialChannel = false;  // and the argument goes on
  if (Has(arg, L"-installpath:")) {
    g.cmdInstallPath = ValueOf(arg, L"-installpath:");
  } else if (Has(arg, L"-url:")) {
    g.packageUrl = WideToAnsi(ValueOf(arg, L"-url:"));
  } else if (Has(arg, L"-size:")) {
    g.packageSize = WideToAnsi(ValueOf(arg, L"-size:"));
  } else if (Has(arg, L"-md5:")) {
    g.packageMd5 = WideToAnsi(ValueOf(arg, L"-md5:"));
  } else if (Has(arg, L"-auto")) {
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

void ReadDebugVariable(CGlobal& g) {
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
  ReadDebugVariable(g);
  simlog::SetDebugMode(g.debugMode);
  DecideLanguage(ReadConfLanguage(), GetSystemDefaultLangID(), g, &languageIndex);
  CopyPromptTable(appInstance ? appInstance : GetModuleHandleW(nullptr), g);
  // The adapter address waits until the window is up (ReadMacAddress, by
  // the application run): the list of adapters is slow to read.
  SetChannelIdentity(g);
  SetShortcutNames(g);
  return true;
}
