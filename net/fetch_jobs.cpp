#include "net/fetch_jobs.h"

using net::FetchRequest;
using net::URLFetcher;

CFetchJob::CFetchJob(const FetchRequest& request) : fetcher(net::CreateFetcher(request, this)) {}

CFetchJob::~CFetchJob() {
  // The fetcher may outlive the job until its transfer ends; it must not
  // call back into a job that is gone.
  if (fetcher) fetcher->Cancel();
}

CFetchUrl::CFetchUrl(FetchURLDelegate* delegate, std::string url)
    : CFetchJob(FetchRequest(url)), delegate(delegate) {}

void CFetchUrl::OnFetchComplete(URLFetcher* source) {
  std::string body = source->succeeded ? source->response : std::string();
  if (delegate) delegate->OnUrlFetched(body);
}

CFetchFile::CFetchFile(FetchFileDelegate* delegate, std::string url, std::wstring file_path)
    : CFetchJob(FetchRequest(url, file_path)), delegate(delegate) {}

void CFetchFile::OnFetchComplete(URLFetcher* source) {
  if (!delegate) return;
  FetchResult result = {uint32_t(source->error_code), 0, 0, 0};
  delegate->OnFileFetched(source->succeeded, &result);
}

void CFetchFile::OnFetchProgress(URLFetcher* source, float progress) {
  if (delegate) delegate->OnFileProgress(progress);
}

CBreakPointFetch::CBreakPointFetch(BreakPointFetchDelegate* delegate, std::string url, std::wstring file_path,
                                   uint32_t range_start, uint32_t range_end)
    : CFetchJob(FetchRequest(url, file_path, range_start, range_end)), delegate(delegate) {}

void CBreakPointFetch::OnFetchComplete(URLFetcher* source) {
  if (!delegate) return;
  FetchResult result = {uint32_t(source->error_code), source->position, source->range_end, source->progress_base};
  delegate->OnSegmentFetched(source->succeeded, &result, this);
}

void CBreakPointFetch::OnFetchProgress(URLFetcher* source, float progress) {
  last_progress = progress;
  if (delegate) delegate->OnSegmentProgress(progress);
}

CBreakPointFetchApk::CBreakPointFetchApk(BreakFetchApkDelegate* delegate, std::string url,
                                         std::wstring file_path, uint32_t range_start, uint32_t range_end)
    : CFetchJob(FetchRequest(url, file_path, range_start, range_end)), delegate(delegate) {}

void CBreakPointFetchApk::OnFetchComplete(URLFetcher* source) {
  if (!delegate) return;
  FetchResult result = {uint32_t(source->error_code), source->position, source->range_end, source->progress_base};
  delegate->OnApkFetched(source->succeeded, &result, this);
}

void CBreakPointFetchApk::OnFetchProgress(URLFetcher* source, float progress) {
  last_progress = progress;
  if (delegate) delegate->OnApkProgress(progress);
}

CTestBreakPoint::CTestBreakPoint(TestBreakPointDelegate* delegate, std::string url)
    : CFetchJob(FetchRequest(url, net::FETCH_RANGE_PROBE)), delegate(delegate) {}

void CTestBreakPoint::OnFetchComplete(URLFetcher* source) {
  if (!delegate) return;
  FetchResult result = {uint32_t(source->error_code), source->content_length, 0, 0};
  delegate->OnRangeProbed(source->succeeded, &result);
}

CUpLoadByPost::CUpLoadByPost(PostDataServerDelegate* delegate, std::string url, int kind)
    : CFetchJob(FetchRequest(url, kind)), delegate(delegate) {}

void CUpLoadByPost::OnFetchComplete(URLFetcher* source) {
  if (delegate) delegate->OnPosted(source->succeeded);
}
