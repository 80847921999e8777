// The download-information query: asks the service where the package is,
// asks again every second while nothing answers (telling the user once when
// nothing has answered for 30 s), checks the answer and hands it to the flow.
// Owns its fetch job and its retry state. UI thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "base/weak_ptr.h"
#include "installer/flow_failure.h"
#include "net/fetch_jobs.h"

class InfoQueryDelegate {
 public:
  // The package is known: packageUrl, packageSize and packageMd5 are set
  // (by the answer or, before any request, by the command line).
  // `language` is the answer's language tag when it is one of ours.
  virtual void OnInfoAnswered(const std::wstring& language) = 0;
  // The answer was refused: the flow ends with the failure.
  virtual void OnInfoFailed(FlowFailure failure) = 0;
  // Nothing has answered for 30 s (told once); the query goes on.
  virtual void OnInfoUnanswered() = 0;
  // A point of the query the tests observe ("query-retry", "query-code", ...).
  virtual void OnQueryEvent(const char* event) = 0;

 protected:
  virtual ~InfoQueryDelegate() = default;
};

class CInfoQuery {
 public:
  // The fetch job reports to `job_delegate` (the window), which forwards the
  // answer to OnUrlFetched.
  CInfoQuery(FetchURLDelegate* job_delegate, InfoQueryDelegate* delegate);
  ~CInfoQuery();

  // Sends the first request; with "-url:" and "-size:" nothing is asked and
  // the delegate hears at once that the package is known.
  void Start();
  // Cancels the request and the retries; nothing reaches the delegate after.
  void Stop();
  // The fetch job's end: the body, or empty when the request failed.
  void OnUrlFetched(std::string response);

 private:
  void Retry();
  bool HasCommandLinePackage() const;
  // The package named by "-url:" and "-size:" (no request is made).
  void AnswerFromCommandLine();

  InfoQueryDelegate* delegate_;
  std::unique_ptr<CFetchUrl> job_;
  bool stopped_ = false;
  // When the first request went out, and whether the long silence was told.
  int64_t startedAt_ = 0;
  bool unansweredTold_ = false;
  base::WeakOwner weakOwner_;
};
