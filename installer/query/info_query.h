// The download-information query: asks the service where the package is,
// asks again every second while nothing answers (telling the user once when
// nothing has answered for 30 s), checks the answer and hands the package's
// description to the flow. Talks to the network through a transport and to
// time through a clock. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread_checker.h"
#include "base/weak_ptr.h"
#include "installer/flow/flow_failure.h"
#include "installer/query/package_description.h"
#include "net/transport.h"

// The query asks again this long after a request that brought nothing.
const int kInfoRetryDelayMs = 1000;
// Without any answer for this long the user is told once; the retries go on.
const uint32_t kInfoPatienceMs = 30 * 1000;

class InfoQueryDelegate {
 public:
  // The package is known (by the answer or, before any request, by the
  // command line). `language` is the answer's language tag when it is one
  // of ours.
  virtual void OnInfoAnswered(const PackageDescription& package, const std::wstring& language) = 0;
  // The answer was refused: the flow ends with the failure (`detail`: the
  // service's code where it refused).
  virtual void OnInfoFailed(FlowFailure failure, int detail) = 0;
  // Nothing has answered for 30 s (told once); the query goes on.
  virtual void OnInfoUnanswered() = 0;
  // A point of the query the whole-program tests observe ("query-retry", ...).
  virtual void OnQueryEvent(const char* event) = 0;

 protected:
  virtual ~InfoQueryDelegate() = default;
};

// Where the query's package may come from besides the service.
struct InfoQuerySetup {
  // "-url:" and "-size:" (with "-md5:", "-fileurl:"); empty url: none.
  PackageDescription commandLine;
  bool commandLineComplete = false;  // both "-url:" and "-size:" were given
  // "-fileurl:": the range probe's size wins over the answer's.
  bool serverSizeWins = false;
  // Builds the request's URL anew for every request.
  std::function<std::string()> requestUrl;
  // The build talks to the local stand-in (plain http allowed with an MD5).
  bool localEndpoints = false;
  // Where a command-line package may come from, redirects included.
  std::vector<std::string> vendorHosts;
};

class CInfoQuery {
 public:
  CInfoQuery(InfoQueryDelegate* delegate, net::Transport* transport, base::Clock* clock, InfoQuerySetup setup);
  ~CInfoQuery();

  // Sends the first request; with "-url:" and "-size:" nothing is asked and
  // the delegate hears at once that the package is known.
  void Start();
  // Cancels the request and the retries; nothing reaches the delegate after.
  void Stop();

 private:
  void Send();
  void OnAnswer(const net::TransferEnd& end);
  // The package named by "-url:" and "-size:" (no request is made).
  void AnswerFromCommandLine();

  InfoQueryDelegate* delegate_;
  net::Transport* transport_;
  base::Clock* clock_;
  InfoQuerySetup setup_;
  std::unique_ptr<net::Transfer> request_;
  bool stopped_ = false;
  // When the first request went out, and whether the long silence was told.
  uint32_t startedAt_ = 0;
  bool unansweredTold_ = false;
  base::ThreadChecker thread_;
  base::WeakOwner weakOwner_;
};
