// How a download waits out a network that is gone (no route, no name
// resolution, nothing answering the connection, the adapter down): such a
// failure is not the server's fault, so it does not spend the retries. The
// tries come further apart the longer the network has been missing (1 s,
// then about doubling, at most 30 s), for at most 10 minutes; after that the
// failures count like any other and the download fails as it would have.
// Any byte that arrives ends the wait. Pure logic on the caller's clock.
#pragma once
#include <cstdint>

namespace net {

const uint32_t kNetworkWaitLimitMs = 10 * 60 * 1000;
const uint32_t kNetworkRetryFirstMs = 1000;
const uint32_t kNetworkRetryLongestMs = 30 * 1000;
// Bytes this recent show the network is there (progress comes at least
// every quarter second from a connection that receives).
const uint32_t kNetworkSeenMs = 3000;

class NetworkWait {
 public:
  // A request that started at `started` failed for want of a network at
  // `now`. True when the failure is waited out (not counted); false when
  // bytes came over another connection while it tried or just before (the
  // network is there: the failure is the server's) or the wait has lasted
  // its limit.
  bool Missed(uint32_t started, uint32_t now);
  // Bytes arrived at `now`: the network is there; a wait ends.
  void Reached(uint32_t now);
  // How long to wait before the next try, at `now`.
  uint32_t RetryDelayMs(uint32_t now) const;
  // Since when the network has been missing (only while waiting()).
  uint32_t since() const { return since_; }
  bool waiting() const { return waiting_; }
  // When bytes last arrived (0: never).
  uint32_t lastReached() const { return lastReached_; }
  bool reachedEver() const { return reachedEver_; }

 private:
  bool waiting_ = false;
  uint32_t since_ = 0;
  bool reachedEver_ = false;
  uint32_t lastReached_ = 0;
};

// Whether a failure of a transfer was for want of a network (WinINet's and
// the system's errors for a name not found, a connection refused or not
// routed, a network or adapter down).
bool IsNoNetworkError(unsigned long system_error);

}  // namespace net
