/*
 * Maps each child element of the CUSTOM_SETTING document's root onto a CGlobal field, chosen by
 * the element's name and taking its "value" attribute. Elements with names that are not listed are
 * ignored. The player and uninstaller names are also added to lockedFiles. ReadCustomSetting loads
 * the resource from the module before this and logs when nothing usable was found.
 */
#include "app/custom_setting.h"
#include <cstring>
#include "base/text_conversion.h"
#include "log/log.h"
#include "ui/xml_helper.h"

bool ApplyCustomSetting(CXmlHelper& xml, CGlobal& g) {
  TiXmlElement* root = xml.GetRootElement();
  if (!root) return false;
  for (TiXmlElement* e : xml.GetChildElements(root)) {
    const std::string& key = e->ValueStr();
    // The string value is read for every element, even for names that are ignored; Rotational
    // reads the same attribute as a bool instead.
    std::wstring value = xml.GetStringAttribute(e, "value");
    if (key == "Rotational") {
      g.rotational = xml.GetBoolAttribute(e, "value");
    } else if (key == "zel_exe") {
      g.playerExe = value;
      // Appended, so the two default locked files stay, and a repeated element adds its name
      // again; scalar fields are simply overwritten, so the last element wins.
      g.lockedFiles.push_back(WideToAnsi(value));
    } else if (key == "zel") {
      g.productFolder = value;
    } else if (key == "zel_uninstall") {
      g.uninstallerExe = value;
      g.lockedFiles.push_back(WideToAnsi(value));
    } else if (key == "zel_installer_win") {
      g.windowClassName = value;
    } else if (key == "zel_shortcut_name") {
      g.shortcutName = value;
    } else if (key == "uninstall_shortcut_name") {
      g.uninstallShortcutName = value;
    } else if (key == "shortcut_name_path") {
      g.shortcutFolder = value;
    } else if (key == "language") {
      g.languageOverride = WideToAnsi(value);
    } else if (key == "main_title") {
      g.mainTitle = value;
    } else if (key == "player_version") {
      g.playerVersion = WideToAnsi(value);
    } else if (key == "rom_version") {
      g.romVersion = WideToAnsi(value);
    } else if (key == "token") {
      g.token = WideToAnsi(value);
    } else if (key == "info_endpoint") {
      g.infoEndpoint = WideToAnsi(value);
    } else if (key == "analytics_endpoint") {
      g.analyticsEndpoint = WideToAnsi(value);
    }
  }
  return true;
}

bool ReadCustomSetting(HMODULE module, CGlobal& g) {
  CXmlHelper xml;
  // The load result is not checked here; a failed load shows up as a missing root in
  // ApplyCustomSetting.
  xml.LoadFromResource(module, L"CUSTOM_SETTING", L"xml");
  if (!ApplyCustomSetting(xml, g)) {
    SIMLOG_ALWAYS("DoApp.cpp", "get custom setting failed!");
    return false;
  }
  return true;
}
