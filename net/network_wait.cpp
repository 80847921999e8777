#include "net/network_wait.h"

#include <windows.h>
#include <wininet.h>

namespace net {

bool NetworkWait::Missed(uint32_t started, uint32_t now) {
  // Another connection got bytes while this one tried, or just before: the
  // network is there.
  if (reachedEver_ && (int32_t(lastReached_ - started) > 0 || now - lastReached_ < kNetworkSeenMs)) return false;
  if (!waiting_) {
    waiting_ = true;
    since_ = started;
  }
  return now - since_ < kNetworkWaitLimitMs;
}

void NetworkWait::Reached(uint32_t now) {
  waiting_ = false;
  reachedEver_ = true;
  lastReached_ = now;
}

uint32_t NetworkWait::RetryDelayMs(uint32_t now) const {
  // As long again as the network has been missing: 1, 1, 2, 4, 8 ... s.
  const uint32_t missing = waiting_ ? now - since_ : 0;
  if (missing < kNetworkRetryFirstMs) return kNetworkRetryFirstMs;
  return missing < kNetworkRetryLongestMs ? missing : kNetworkRetryLongestMs;
}

bool IsNoNetworkError(unsigned long error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_DISCONNECTED:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_HOST_UNREACHABLE:
    case ERROR_CONNECTION_REFUSED:
    case WSAENETDOWN:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAECONNREFUSED:
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
      return true;
    default:
      return false;
  }
}

}  // namespace net
