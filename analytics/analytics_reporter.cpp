/*
 * Sends the installer's events through the process-wide analytics client. Configure stores the
 * settings, Start creates the client and fills the preset properties, and each Report method posts
 * a task to the IO thread that tracks one event and uploads at once through ReportEvent. The
 * client, the settings and the presets are used only under lock_, so reports made from different
 * threads never overlap. ReportInstallFinish shuts the client down after its own report, and
 * reports after that return false.
 */
#include "analytics/analytics_reporter.h"

#include "analytics/analytics_client.h"
#include "analytics/record_consumer.h"
#include "base/closure.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "log/log.h"
#include "system/profile_file.h"
#include "system/registry_records.h"
#include "system/sys_info.h"

namespace event_analytics {

namespace {

const char kLogSource[] = "analytics\\analytics_reporter.cpp";
const char kProductName[] = "Plovex";

class ReporterLock {
 public:
  // Enters the critical section on construction and leaves it on destruction, so every return path
  // releases it.
  explicit ReporterLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~ReporterLock() { LeaveCriticalSection(cs_); }

 private:
  CRITICAL_SECTION* cs_;
};

}  // namespace

std::string CollectorUrl(const std::string& endpoint) {
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.find("://") == std::string::npos) base = "https://" + base;
  return base + "/sa?project=default";
}

AnalyticsReporter* AnalyticsReporter::GetInstance() {
  // Never destroyed: reports may still arrive while the process ends.
  static AnalyticsReporter* instance = new AnalyticsReporter;
  return instance;
}

AnalyticsReporter::AnalyticsReporter() { InitializeCriticalSection(&lock_); }

AnalyticsReporter::~AnalyticsReporter() { DeleteCriticalSection(&lock_); }

void AnalyticsReporter::Configure(const ReporterSettings& settings) {
  ReporterLock lock(&lock_);
  settings_ = settings;
}

void AnalyticsReporter::Start() {
  if (!InitReporter()) {
    SIMLOG_ALWAYS(kLogSource, "analytics sdk init failed!");
    return;
  }
  // The settings are copied under the lock and the lock is released, so the machine probes in the
  // call below run without holding it; SetPresetProperties takes it again.
  ReporterSettings settings;
  {
    ReporterLock lock(&lock_);
    settings = settings_;
  }
  SetPresetProperties(GetMacAddress(), settings.appVersion, "windows", GetOsVersionName(), settings.language,
                      settings.installType);
}

bool AnalyticsReporter::InitReporter() {
  ReporterLock lock(&lock_);
  return InitReporterLocked();
}

bool AnalyticsReporter::InitReporterLocked() {
  std::wstring stored_id;
  // Its result is not checked here: whenever the id comes back empty, a new random id is made and
  // stored for later runs.
  ReadProductId(&stored_id);
  std::string distinct_id;
  if (!stored_id.empty()) {
    distinct_id = WideToAnsi(stored_id);
  } else {
    distinct_id = MakeRandomId();
    WriteProductId(AnsiToWide(distinct_id));
  }
  // UTF-8, so that a profile folder outside the code page still works.
  std::string staging_file = WideToUtf8Path(settings_.dataFolder + L"\\staging_file");
  // is_login_id is false, so records never carry "$is_login_id". InitClient keeps an existing
  // client, so a repeated call only re-checks the id.
  initialised_ = InitClient(staging_file, CollectorUrl(settings_.collectorEndpoint), distinct_id, false,
                            kReporterMaxQueuedRecords);
  return initialised_;
}

void AnalyticsReporter::SetPresetProperties(const std::string& mac_address,
                                            const std::string& app_version, const std::string& os,
                                            const std::string& os_version,
                                            const std::string& language,
                                            const std::string& install_type) {
  ReporterLock lock(&lock_);
  // Cleared first so a second call leaves no entry from the first.
  presets_.clear();
  presets_["mac_address"] = mac_address;
  presets_["$app_version"] = app_version;
  presets_["$os"] = os;
  presets_["os_version"] = os_version;
  presets_["language"] = language;
  presets_["product"] = kProductName;
  presets_["type"] = install_type;
  // The channel token comes from the stored settings rather than the arguments, so Configure must
  // have run before this.
  presets_["channel_token"] = settings_.channelToken;
}

bool AnalyticsReporter::ReportEvent(const std::string& event_name, const TextPairs& pairs) {
  ReporterLock lock(&lock_);
  // A failed start is retried on every report. After ShutdownReporter initialised_ stays true, so
  // no new client is made; TrackEvent and FlushRecords then return false and the report is
  // dropped.
  if (!initialised_ && !InitReporterLocked()) return false;
  PropertiesNode super;
  super.SetString("plovex_product_name", kProductName);
  // The same key is merged on every report, so it stays a single entry.
  AddSuperProperties(super);
  PropertiesNode properties;
  // SetString checks each value; a value that is too long or not valid UTF-8 is left out, and the
  // event is still tracked.
  for (const auto& pair : pairs) properties.SetString(pair.first, pair.second);
  // Presets are set after the pairs, so a pair whose key matches a preset, such as "type", is
  // replaced by the preset.
  for (const auto& preset : presets_) properties.SetString(preset.first, preset.second);
  TrackEvent(event_name, properties);
  // Uploads the whole queue, not only this event, so the result also covers records queued
  // earlier.
  return FlushRecords();
}

void AnalyticsReporter::ShutdownReporter() {
  ReporterLock lock(&lock_);
  ShutdownClient();
}

void AnalyticsReporter::ReportLaunch() {
  PostReport({{"action", "Downloader_Download_Launch"}}, "Downloader_Download_Launch failed.", false);
}

void AnalyticsReporter::ReportDownloadStart() {
  PostReport({{"action", "Downloader_Download_Start"}}, "Downloader_Download_Start failed.", false);
}

void AnalyticsReporter::ReportDownloadFinish() {
  PostReport({{"action", "Downloader_Download_Finish"}}, "Downloader_Download_Finish failed.", false);
}

void AnalyticsReporter::ReportInstallFinish() {
  PostReport({{"action", "Downloader_Install_Finish"}}, "Downloader_Install_Finish failed.", true);
}

void AnalyticsReporter::ReportDownloadFail(const std::string& fail_type) {
  PostReport({{"action", "Downloader_Download_Fail"}, {"fail_type", fail_type}}, "DoLogger failed.", false);
}

void AnalyticsReporter::ReportInstallFail(const std::string& error_code) {
  PostReport({{"action", "Downloader_Install_Fail"}, {"error_code", error_code}}, "DoLogger failed.", false);
}

void AnalyticsReporter::ReportExit(const std::string& exit_reason) {
  PostReport({{"action", "Downloader_Exit"}, {"exit_reason", exit_reason}}, "DoLogger failed.", false);
}

void AnalyticsReporter::WarmUp() {
  base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([] {
                       if (!PrepareUploads()) SIMLOG_DEBUG(kLogSource, "upload library not ready");
                     }));
}

void AnalyticsReporter::PostReport(TextPairs pairs, const char* failure_line, bool shutdown_after) {
  // The IO thread runs reports one at a time in the order they were made, so
  // a shutdown posted after a report never overtakes it.
  base::PostToThread(base::THREAD_IO, base::MakeLambdaClosure([this, pairs, failure_line, shutdown_after] {
                       if (!ReportEvent(kInstallerEventName, pairs)) SIMLOG_DEBUG(kLogSource, "%s", failure_line);
                       if (shutdown_after) ShutdownReporter();
                     }));
}

bool AnalyticsReporter::initialised() {
  ReporterLock lock(&lock_);
  return initialised_;
}

TextPairs AnalyticsReporter::preset_properties() {
  ReporterLock lock(&lock_);
  return presets_;
}

}  // namespace event_analytics
