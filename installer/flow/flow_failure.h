// The failures that end the installation road, one table: for each, the log
// line, the analytics report and the prompt the user sees. The flow reports a
// failure with one call and shows the prompt it returns.
#pragma once
#include <string>

enum FlowFailure {
  kFailAnswerMalformed,  // the download information is not the service's JSON
  kFailAnswerNoData,     // "data" is missing or null
  kFailAnswerNoPackage,  // no "fileInfo", or an empty "url"
  kFailSizeMismatch,     // the range probe's size is not the announced one
  kFailPreallocation,    // the package file could not be made
  kFailFallback,         // the whole-file transfer failed as well
  kFailPackageMd5,       // the package is not the one the service named
  kFailExtraction,       // every extraction attempt failed
  kFailNoPlayer,         // the package brought no player program
  kFailPackageUrl,       // the answer's package URL is not one we take
  kFailCommandLineUrl,   // "-url:" over plain http without "-md5:"
  kFailNoWorkArea,       // no protected folder for the package
  kFailServiceRefused,   // the service answered with a "code" other than 0
  kFailDiskFull,         // the work area's volume has no room for the package
  kFailInstallDiskFull,  // the install drive has no room for the unpacked package
  kFailInstallPathRefused,  // "-installpath:" names a folder the rule refuses (unattended)
  kFailPackageRefused,   // the package's archive is damaged or names unsafe paths: nothing of it was used
};

enum FlowReport {
  kReportDownloadFail,  // "Downloader_Download_Fail" with a fail type
  kReportInstallFail,   // "Downloader_Install_Fail" with an error code
};

struct FlowFailureInfo {
  const char* logLine;   // may hold one %d for the detail; null: nothing logged here
  bool debugOnly;        // the line is written only in debug mode
  FlowReport report;
  const char* reportValue;  // may hold one %d for the detail
  const wchar_t* promptKey;
};

const FlowFailureInfo& FlowFailureOf(FlowFailure failure);

// The failure of an extraction that ended with the in-process extractor's
// `code`: a fault of the package itself (a damaged block, an unsafe path, no
// archive at all) is a refused package, whose remedy is a new download;
// anything else is a failure to write the installation.
FlowFailure ExtractionFailure(int code);

// The value the failure's report carries, with `detail` where it has a
// number ("Server_Code_3").
std::string FlowFailureReportValue(FlowFailure failure, int detail = 0);

// Writes the failure's log line (with `detail` where the line has a number)
// and sends its report; returns the prompt key to show. Any thread.
const wchar_t* ReportFlowFailure(FlowFailure failure, int detail = 0);
