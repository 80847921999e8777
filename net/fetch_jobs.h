// The program's transport: each transfer is a fetch job. A job owns one
// URLFetcher (WinINet, on a pool thread) or, for the whole file, a libcurl
// transfer on the file thread, and turns its progress and end into calls of
// the owner's callbacks on the UI thread. Jobs are made, used and destroyed
// on the UI thread.
#pragma once
#include <atomic>
#include <memory>

#include "base/ref_counted.h"
#include "base/thread_checker.h"
#include "net/transport.h"
#include "net/url_fetcher.h"

namespace net {

// Memory, file, range and probe transfers over a URLFetcher.
class CFetchJob : public Transfer, public URLFetcher::URLFetcherDelegate {
 public:
  CFetchJob(const TransferRequest& request, TransferCallbacks callbacks);
  ~CFetchJob() override;

  void Start();
  void Cancel() override;
  bool ShortenRange(uint64_t new_end) override;
  TransferPace Pace() const override;
  bool AnswerDelay(uint32_t* ms) const override;

  // URLFetcherDelegate (UI thread).
  void OnFetchComplete(URLFetcher* source) override;
  void OnFetchProgress(URLFetcher* source, float progress) override;
  void OnFetchMoved(URLFetcher* source, uint64_t start, uint64_t end) override;

 private:
  TransferRequest request_;
  TransferCallbacks callbacks_;
  base::scoped_refptr<URLFetcher> fetcher_;
  bool ended_ = false;
  // Range: the range the owner last heard of (the fetcher may be further).
  uint64_t heardStart_ = 0;
  uint64_t heardEnd_ = 0;
  base::ThreadChecker thread_;
};

// The whole file over libcurl, on the file thread, once every cancelled
// transfer into the same file has let go of it.
class CWholeFileJob : public Transfer {
 public:
  CWholeFileJob(const TransferRequest& request, TransferCallbacks callbacks);
  ~CWholeFileJob() override;

  void Start();
  void Cancel() override;
  bool ShortenRange(uint64_t) override { return false; }
  TransferPace Pace() const override { return TransferPace(); }
  bool AnswerDelay(uint32_t*) const override { return false; }

  // What the job and its transfer on the file thread share.
  struct Shared;

 private:
  TransferRequest request_;
  std::shared_ptr<Shared> shared_;
  base::ThreadChecker thread_;
};

}  // namespace net
