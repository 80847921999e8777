// The download-information query: asks the service where the package is,
// asks again while nothing answers, further and further apart (telling the
// user once when nothing has answered for 30 s), checks the answer and hands
// the package's description to the flow. Talks to the network through a
// transport and to time through a clock. UI thread only.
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

// The query asks again after a request that brought nothing: 1 s after the
// first, then twice as long after each further one, at most 60 s; each wait
// is a random share of half to all of that, so that the programs that lost
// the service at the same moment do not all come back in the same second.
const uint32_t kInfoRetryFirstMs = 1000;
const uint32_t kInfoRetryLongestMs = 60 * 1000;
// A service that answers 429 or 503 with Retry-After is asked again no
// sooner than that (and up to half as long again), but after at most this.
const uint32_t kInfoRetryAfterLimitMs = 10 * 60 * 1000;
// The wait after `failures` (1, 2, ...) requests in a row brought nothing;
// `share` is a random value in [0, 1).
uint32_t InfoRetryDelayMs(int failures, double share);
// The wait a Retry-After of `seconds` asks for, with `share` as above.
uint32_t InfoRetryAfterMs(uint32_t seconds, double share);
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
  // The service is asked again later (no answer, or a busy one).
  virtual void OnInfoRetryLater() {}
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
  // Random values in [0, 1) for the waits' shares (a test gives its own).
  std::function<double()> random;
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
  int failures_ = 0;  // requests in a row that brought nothing
  base::ThreadChecker thread_;
  base::WeakOwner weakOwner_;
};
