/*
 * Runs the preparation on the file thread and gathers its findings into a PreparationResult. It
 * settles the bitness, starts the analytics reporter and runs the environment checks. Only when
 * the checks pass does it report the launch, read the earlier installation's record and ready the
 * package folder. EnvCheckSettingsOf copies the run settings that the checks need. Whatever the
 * checks decide, a delayed file-thread task removes the graphics probe's copy.
 */
#include "installer/flow/flow_preparation.h"

#include "analytics/analytics_reporter.h"
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "installer/cache/package_folder.h"
#include "log/log.h"
#include "system/env_checks.h"
#include "system/file_util.h"
#include "system/registry_records.h"
#include "system/sys_info.h"

namespace {

// Microseconds for PostToThread: 1500 * 1000 = 1,500,000 µs, that is 1.5 s after the preparation
// posts it.
const int64_t kGraphicsToolDeleteDelayUs = 1500 * 1000;
// Full-width colon "：" (U+FF1A) of the GBK log texts.
#define GBK_COLON "\xA3\xBA"

// An empty path, or one that is no longer a file, is left alone, so a copy already gone costs
// nothing.
void DeleteGraphicsTool(std::wstring path) {
  if (!path.empty() && IsFile(path)) DeleteFileForce(path);
}

}  // namespace

EnvCheckSettings EnvCheckSettingsOf(const RunSettings& settings, bool is64) {
  EnvCheckSettings checks;
  checks.prompts = settings.prompts;
  checks.languageCode = settings.languageCode;
  checks.international = settings.switches.international;
  checks.packageVolume = settings.folders.localAppData;
  checks.graphicsTool = settings.folders.graphicsTool;
  checks.is64 = is64;
  return checks;
}

PreparationResult RunPreparation(const RunSettings& settings) {
  PreparationResult result;
  bool determined = false;
  // When the WOW64 query cannot tell, is64 keeps its default of false.
  bool wow64 = QueryWow64(&determined);
  if (determined) result.is64 = wow64;
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  reporter->Start();

  CEnvironmentChecks checks(EnvCheckSettingsOf(settings, result.is64));
  // A failing check reports its exit reason through the same reporter.
  checks.probes.reportExit = [reporter](const std::string& reason) { reporter->ReportExit(reason); };
  result.checksPassed = checks.RunStartupChecks();
  if (!result.checksPassed) {
    result.checksPrompt = checks.promptText;
  } else {
    reporter->ReportLaunch();
    std::wstring previous;
    bool is64 = result.is64;
    // The record may correct is64, but the correction is taken only when the lookup succeeded; a
    // false registryOk becomes the flow's fatal "64error" prompt.
    result.registryOk = ReadPreviousInstallPath(&previous, &is64);
    if (result.registryOk) result.is64 = is64;
    // A record naming a folder that no longer exists leaves previousPath empty.
    if (!previous.empty() && IsFolder(previous)) {
      SIMLOG_ALWAYS(kFlowLogSource, "Install Path Before" GBK_COLON "%s", WideToAnsi(previous).c_str());
      // A stale record names a folder that is another's now: nothing of it
      // is taken over.
      if (HoldsEarlierInstallation(previous, settings.product.playerExe, settings.product.uninstallerExe))
        result.previousPath = previous;
      else
        SIMLOG_ALWAYS(kFlowLogSource, "recorded folder holds no installation of ours");
    }
    result.packageFolderReady = PreparePackageFolder(settings.folders.work, &result.packageFolder);
  }
  // Posted after both branches, so the probe's copy goes even when the checks fail.
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeleteGraphicsTool, settings.folders.graphicsTool),
                     kGraphicsToolDeleteDelayUs);
  return result;
}

