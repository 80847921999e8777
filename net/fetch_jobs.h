// Fetch jobs: each owns one URLFetcher, is its delegate, and turns its end
// into a call on a job-specific delegate with just what the user needs. Jobs
// are built, used and destroyed on the UI thread; every call arrives there.
#pragma once
#include <cstdint>
#include <string>
#include "base/ref_counted.h"
#include "net/url_fetcher.h"

// The values a job passes with its result; what each field holds depends on
// the job (see the job classes).
struct FetchResult {
  uint32_t error_code;  // the fetcher's error_code (net::FetchError)
  uint32_t data1;       // segment: position; range probe: content_length
  uint32_t data2;       // segment: range_end
  uint32_t data3;       // segment: progress_base
};

class CBreakPointFetch;
class CBreakPointFetchApk;

class FetchURLDelegate {
 public:
  // The body, or an empty text when the fetch failed.
  virtual void OnUrlFetched(std::string response) = 0;
  virtual ~FetchURLDelegate() = default;
};

class FetchFileDelegate {
 public:
  virtual void OnFileFetched(bool succeeded, FetchResult* result) = 0;
  virtual void OnFileProgress(float progress) = 0;
  virtual ~FetchFileDelegate() = default;
};

class BreakPointFetchDelegate {
 public:
  virtual void OnSegmentFetched(bool succeeded, FetchResult* result, CBreakPointFetch* job) = 0;
  virtual void OnSegmentProgress(float progress) = 0;
  virtual ~BreakPointFetchDelegate() = default;
};

class BreakFetchApkDelegate {
 public:
  virtual void OnApkFetched(bool succeeded, FetchResult* result, CBreakPointFetchApk* job) = 0;
  virtual void OnApkProgress(float progress) = 0;
  virtual ~BreakFetchApkDelegate() = default;
};

class TestBreakPointDelegate {
 public:
  virtual void OnRangeProbed(bool succeeded, FetchResult* result) = 0;
  virtual ~TestBreakPointDelegate() = default;
};

class PostDataServerDelegate {
 public:
  virtual void OnPosted(bool succeeded) = 0;
  virtual ~PostDataServerDelegate() = default;
};

// Implemented by the main window; no job of ours calls them.
class UpLoadByGetDelegate {
 public:
  virtual void OnUploadedByGet(bool succeeded) = 0;
  virtual ~UpLoadByGetDelegate() = default;
};

class UpLoadErrorByGetDelegate {
 public:
  virtual void OnErrorUploadedByGet(bool succeeded) = 0;
  virtual ~UpLoadErrorByGetDelegate() = default;
};

class BreakFetchRcPackDelegate {
 public:
  virtual void OnRcPackFetched(bool succeeded) = 0;
  virtual ~BreakFetchRcPackDelegate() = default;
};

// Common part of the jobs: the counted fetcher, cancelled when the job goes.
// The owner may replace `fetcher` with a new one built with the job as its
// delegate (a retry), adjust it before Start, start and cancel it.
class CFetchJob : public net::URLFetcher::URLFetcherDelegate {
 public:
  ~CFetchJob() override;
  base::scoped_refptr<net::URLFetcher> fetcher;

 protected:
  explicit CFetchJob(const net::FetchRequest& request);
};

// Memory GET (kind 0).
class CFetchUrl : public CFetchJob {
 public:
  CFetchUrl(FetchURLDelegate* delegate, std::string url);
  void OnFetchComplete(net::URLFetcher* source) override;

  FetchURLDelegate* delegate;
};

// File GET (kind 1).
class CFetchFile : public CFetchJob {
 public:
  CFetchFile(FetchFileDelegate* delegate, std::string url, std::wstring file_path);
  void OnFetchComplete(net::URLFetcher* source) override;
  void OnFetchProgress(net::URLFetcher* source, float progress) override;

  uint32_t failure_count = 0;  // kept by the owner
  FetchFileDelegate* delegate;
};

// Ranged GET (kind 2) of one download segment.
class CBreakPointFetch : public CFetchJob {
 public:
  CBreakPointFetch(BreakPointFetchDelegate* delegate, std::string url, std::wstring file_path,
                   uint32_t range_start, uint32_t range_end);
  void OnFetchComplete(net::URLFetcher* source) override;
  void OnFetchProgress(net::URLFetcher* source, float progress) override;

  uint32_t failure_count = 0;  // kept by the owner
  uint32_t done = 0;           // kept by the owner
  float last_progress = 0.0f;
  BreakPointFetchDelegate* delegate;
};

// Ranged GET (kind 2) for the application package.
class CBreakPointFetchApk : public CFetchJob {
 public:
  CBreakPointFetchApk(BreakFetchApkDelegate* delegate, std::string url, std::wstring file_path,
                      uint32_t range_start, uint32_t range_end);
  void OnFetchComplete(net::URLFetcher* source) override;
  void OnFetchProgress(net::URLFetcher* source, float progress) override;

  uint32_t failure_count = 0;  // kept by the owner
  float last_progress = 0.0f;
  BreakFetchApkDelegate* delegate;
};

// Range probe (kind 4).
class CTestBreakPoint : public CFetchJob {
 public:
  CTestBreakPoint(TestBreakPointDelegate* delegate, std::string url);
  void OnFetchComplete(net::URLFetcher* source) override;

  TestBreakPointDelegate* delegate;
};

// A request of the given kind; the main window builds it with kind 5 (POST)
// and sets the fetcher's post_server, post_object and post_body.
class CUpLoadByPost : public CFetchJob {
 public:
  CUpLoadByPost(PostDataServerDelegate* delegate, std::string url, int kind);
  void OnFetchComplete(net::URLFetcher* source) override;

  PostDataServerDelegate* delegate;
};
