#include "installer/flow/flow_failure.h"

#include "analytics/analytics_reporter.h"
#include "installer/flow_log.h"
#include "log/log.h"
#include "system/archive/archive_extract.h"

#include <cstdio>

namespace {

const FlowFailureInfo kFailures[] = {
    // kFailAnswerMalformed
    {"request download info failed.", false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailAnswerNoData
    {"request download info failed and data is null.", false, kReportDownloadFail, "Server_Error",
     L"pstrDownloaderUp"},
    // kFailAnswerNoPackage: nothing to download would leave the user at 0 % for ever.
    {"request download info failed: no package url.", false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailSizeMismatch
    {"The server returned an error, the file size is not consistent", true, kReportDownloadFail, "Server_Error",
     L"ServiceError"},
    // kFailPreallocation
    {nullptr, false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailFallback
    {nullptr, false, kReportDownloadFail, "Net_ERROR", L"ServiceError"},
    // kFailPackageMd5: the check logs both values where it runs.
    {nullptr, false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailExtraction
    {"extract failed:%d", false, kReportInstallFail, "201", L"Fileoccupied"},
    // kFailNoPlayer: the service sent a wrong package; the user may try again later.
    // (the installation steps log the missing path)
    {nullptr, false, kReportInstallFail, "202", L"ServiceError"},
    // kFailPackageUrl: the package runs elevated, so its source must vouch for it.
    {"request download info failed.", false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailCommandLineUrl: the query logs the refused URL.
    {nullptr, false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailNoWorkArea
    {"no protected work area for the package", false, kReportDownloadFail, "Server_Error", L"ServiceError"},
    // kFailServiceRefused: waiting would wait for ever; the code tells the service's reason.
    {"download info refused, code:%d", false, kReportDownloadFail, "Server_Code_%d", L"ServiceError"},
    // kFailDiskFull: the package's own volume; no server is to blame.
    {"no room for the package on its volume", false, kReportDownloadFail, "Disk_Full", L"DiskSpace"},
    // kFailInstallDiskFull: the flow shows FREEDISK1 + drive + FREEDISK2.
    {"no room for the unpacked package on the install drive", false, kReportDownloadFail, "Install_Disk_Full",
     L"FREEDISK1"},
    // kFailInstallPathRefused: startup logged why; another folder is never taken silently.
    {nullptr, false, kReportDownloadFail, "InstallPath_Refused", L"InstallPathRefused"},
    // kFailPackageRefused: no file in use and no antivirus is to blame; a new download is the remedy.
    {"package refused, extraction code:%d", false, kReportDownloadFail, "Package_Refused", L"PackageDamaged"},
};
static_assert(sizeof(kFailures) / sizeof(kFailures[0]) == kFailPackageRefused + 1, "one row per failure");

}  // namespace

const FlowFailureInfo& FlowFailureOf(FlowFailure failure) { return kFailures[failure]; }

std::string FlowFailureReportValue(FlowFailure failure, int detail) {
  char value[64];
  snprintf(value, sizeof(value), FlowFailureOf(failure).reportValue, detail);
  return value;
}

FlowFailure ExtractionFailure(int code) {
  // The decoder's own codes for what it found in the archive.
  const int kDataError = 1;  // (the package is held open: it is never a failed open)
  const int kUnexpectedEnd = 6;
  const int kArchiveError = 16;
  const int kNotAnArchive = 17;
  switch (code) {
    case kDataError:
    case kExtractCrcError:
    case kExtractUnsupported:
    case kUnexpectedEnd:
    case kExtractUnsafeArchive:
    case kArchiveError:
    case kNotAnArchive:
      return kFailPackageRefused;
    default:
      return kFailExtraction;
  }
}

const wchar_t* ReportFlowFailure(FlowFailure failure, int detail) {
  const FlowFailureInfo& info = FlowFailureOf(failure);
  if (info.logLine) {
    if (info.debugOnly)
      SIMLOG_DEBUG(kFlowLogSource, info.logLine, detail);
    else
      SIMLOG_ALWAYS(kFlowLogSource, info.logLine, detail);
  }
  event_analytics::AnalyticsReporter* reporter = event_analytics::AnalyticsReporter::GetInstance();
  const std::string value = FlowFailureReportValue(failure, detail);
  if (info.report == kReportDownloadFail)
    reporter->ReportDownloadFail(value);
  else
    reporter->ReportInstallFail(value);
  return info.promptKey;
}
