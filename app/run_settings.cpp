/*
 * Gathers the scattered CGlobal fields, plus the channelId global, into one RunSettings value
 * grouped as product names, folders, switches, command-line package data, install folder and
 * language data.
 */
#include "app/run_settings.h"

#include "app/global.h"
#include "system/embedded_tools.h"

RunSettings RunSettingsOf(const CGlobal& g) {
  RunSettings s;
  ProductNames& p = s.product;
  p.productFolder = g.productFolder;
  p.playerExe = g.playerExe;
  p.uninstallerExe = g.uninstallerExe;
  p.shortcutName = g.shortcutName;
  p.uninstallShortcutName = g.uninstallShortcutName;
  p.shortcutFolder = g.shortcutFolder;
  p.playerVersion = g.playerVersion;
  p.romVersion = g.romVersion;
  p.startParameters = g.startParameters;
  p.lockedFiles = g.lockedFiles;

  RunFolders& f = s.folders;
  f.work = g.workPath;
  f.data = g.dataPath;
  f.log = g.logPath;
  f.localAppData = g.packagePath;
  // Both tool paths are derived from the work path, not taken from the record's own tool-path
  // fields.
  f.sevenZipTool = SevenZipToolPathIn(g.workPath);
  f.graphicsTool = GraphicsToolPathIn(g.workPath);

  RunSwitches& w = s.switches;
  // Unattended mirrors autoUpgrade, which "-auto" sets.
  w.unattended = g.autoUpgrade;
  w.unpackAfterDownload = g.unpackAfterDownload;
  w.debug = g.debugMode;
  w.international = g.international;
  w.rotational = g.rotational;

  s.commandLine.url = g.packageUrl;
  s.commandLine.size = g.packageSize;
  s.commandLine.md5 = g.packageMd5;
  s.commandLine.hasFileUrl = g.hasFileUrl;

  s.installFolder.folder = g.installPath;
  // requested is the raw "-installpath:" value; refusedBecause says why it was refused, and is
  // empty when it was taken or not given.
  s.installFolder.requested = g.cmdInstallPath;
  s.installFolder.refusedBecause = g.cmdInstallPathRefused;

  s.prompts = g.prompts;
  s.languageTag = g.languageTag;
  s.languageCode = g.languageCode;
  s.channel = g.channel;
  s.infoEndpoint = g.infoEndpoint;
  s.analyticsEndpoint = g.analyticsEndpoint;
  s.infoUrl = g.infoUrl;
  s.installType = g.installType;
  // The CUSTOM_SETTING token wins; without it the channelId global is used.
  s.channelToken = g.token.empty() ? channelId : g.token;
  s.mainTitle = g.mainTitle;
  return s;
}
