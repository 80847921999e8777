#include "installer/flow/flow_preparation.h"

#include "analytics/analytics_reporter.h"
#include "app/global.h"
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

const int64_t kGraphicsToolDeleteDelayUs = 1500 * 1000;
// Full-width colon "：" (U+FF1A) of the GBK log texts.
#define GBK_COLON "\xA3\xBA"

void DeleteGraphicsTool(std::wstring path) {
  if (!path.empty() && IsFile(path)) DeleteFileForce(path);
}

}  // namespace

PreparationResult RunPreparation() {
  CGlobal& g = Global();
  PreparationResult result;
  bool determined = false;
  bool wow64 = QueryWow64(&determined);
  if (determined) g.is64BitOs = wow64;
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  reporter->Start();

  CEnvironmentChecks checks;
  result.checksPassed = checks.RunStartupChecks();
  if (!result.checksPassed) {
    result.checksPrompt = checks.promptText;
  } else {
    reporter->ReportLaunch();
    std::wstring previous;
    result.registryOk = ReadPreviousInstallPath(&previous);
    if (!previous.empty() && IsFolder(previous)) {
      SIMLOG_ALWAYS(kFlowLogSource, "Install Path Before" GBK_COLON "%s", WideToAnsi(previous).c_str());
      // A stale record names a folder that is another's now: nothing of it
      // is taken over.
      if (HoldsEarlierInstallation(previous, g.playerExe, g.uninstallerExe))
        result.previousPath = previous;
      else
        SIMLOG_ALWAYS(kFlowLogSource, "recorded folder holds no installation of ours");
    }
    result.packageFolderReady = PreparePackageFolder(&result.packageFolder);
  }
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeleteGraphicsTool, g.graphicsToolPath),
                     kGraphicsToolDeleteDelayUs);
  return result;
}

