// The installer's own event reports: configures the event client from the
// product data, attaches the machine and product properties to every event,
// sends at once, and shuts the client down when the installation is done.
#pragma once
#include <windows.h>
#include <map>
#include <string>

namespace event_analytics {

// Every installer event has this name; the property "action" tells them apart.
const char kInstallerEventName[] = "plovex_downloader";
const int kReporterMaxQueuedRecords = 200;

typedef std::map<std::string, std::string> TextPairs;

// What the reports say of the run and where they go.
struct ReporterSettings {
  std::wstring dataFolder;        // holds the staging file of unsent records
  std::string collectorEndpoint;  // scheme://host[:port]
  std::string appVersion;         // the player's version
  std::string language;           // the language tag ("lan_en")
  std::string installType;        // "normal" or "upgrade"
  std::string channelToken;
};

class AnalyticsReporter {
 public:
  // The process-wide reporter, made on first use from any thread and kept
  // until the process ends.
  static AnalyticsReporter* GetInstance();

  AnalyticsReporter();
  ~AnalyticsReporter();

  // The run's settings; set once before Start (and before any report).
  void Configure(const ReporterSettings& settings);

  // Start-up step of the install flow (file thread): InitReporter, then the
  // preset properties from the machine probes and the settings; logs
  // "analytics sdk init failed!" when the client cannot be made.
  void Start();

  // Creates the client: staging file in the data folder, the configured
  // collector, distinct id from the registry (made and stored when absent).
  bool InitReporter();
  // "product" and "channel_token" are added by the reporter itself.
  void SetPresetProperties(const std::string& mac_address, const std::string& app_version,
                           const std::string& os, const std::string& os_version,
                           const std::string& language, const std::string& install_type);
  // Tracks one event with the given pairs and the presets, then uploads
  // everything queued; true only when the queue went out completely.
  bool ReportEvent(const std::string& event_name, const TextPairs& pairs);
  // Stages what is unsent and destroys the client; later reports are dropped.
  void ShutdownReporter();

  // Any thread: the upload library is readied on the IO thread now, so that
  // the first report, made as the download starts, does not hold it up.
  void WarmUp();

  // The installer's events. Any thread: each report is posted to the IO
  // thread and runs there in the order of the calls; without an IO thread it
  // is dropped. A report that cannot be sent is staged for the next run and
  // logged (debug) with its failure line.
  void ReportLaunch();
  void ReportDownloadStart();
  void ReportDownloadFinish();
  void ReportDownloadFail(const std::string& fail_type);
  void ReportInstallFail(const std::string& error_code);
  void ReportExit(const std::string& exit_reason);
  // Reports, then shuts the client down: what is posted after it is dropped.
  void ReportInstallFinish();

  // For diagnostics and tests.
  bool initialised();
  TextPairs preset_properties();

 private:
  void PostReport(TextPairs pairs, const char* failure_line, bool shutdown_after);
  bool InitReporterLocked();

  // Calls into the client never overlap, whatever thread reports.
  CRITICAL_SECTION lock_;
  ReporterSettings settings_;
  TextPairs presets_;
  bool initialised_ = false;

  AnalyticsReporter(const AnalyticsReporter&) = delete;
  AnalyticsReporter& operator=(const AnalyticsReporter&) = delete;
};

// The collector address for an endpoint of scheme, host and optional port:
// path "/sa", query "project=default"; "https://" is assumed without a scheme.
std::string CollectorUrl(const std::string& endpoint);

}  // namespace event_analytics
