// The policy of waiting out a lost network, and the Retry-After a busy
// service sends: pure decisions on given times.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include "net/network_wait.h"
#include "net/retry_after.h"

namespace {

using net::NetworkWait;

// Bytes last came at t0, and every request starts kNetworkSeenMs + 100 after that, so each failure
// looks like a lost network. Each request began 50 ms before it failed, and time moves on by the
// pause plus those 50 ms, so the loop runs until Missed gives up.
TEST(NetworkWaitTest, WaitsOutMissingNetworkForTenMinutesWithGrowingPauses) {
  NetworkWait wait;
  const uint32_t t0 = 50000;
  wait.Reached(t0);  // bytes came once, a while ago
  // Requests that all began after the last byte: the network is gone.
  uint32_t now = t0 + net::kNetworkSeenMs + 100;
  std::vector<uint32_t> pauses;
  while (wait.Missed(now - 50, now)) {
    EXPECT_TRUE(wait.waiting());
    const uint32_t pause = wait.RetryDelayMs(now);
    pauses.push_back(pause);
    now += pause + 50;
  }
  ASSERT_GE(pauses.size(), 20u);
  EXPECT_EQ(pauses[0], net::kNetworkRetryFirstMs);
  // Pauses never shrink from one retry to the next.
  for (size_t i = 1; i < pauses.size(); ++i) EXPECT_GE(pauses[i], pauses[i - 1]) << i;
  EXPECT_EQ(pauses.back(), net::kNetworkRetryLongestMs);
  EXPECT_GE(now - wait.since(), net::kNetworkWaitLimitMs) << "given up only after ten minutes";
  // The wait may overshoot the limit by at most one longest pause plus 200 ms of slack.
  EXPECT_LT(now - wait.since(), net::kNetworkWaitLimitMs + net::kNetworkRetryLongestMs + 200);
  // Once bytes come again, a new loss gets a new wait.
  wait.Reached(now);
  EXPECT_FALSE(wait.waiting());
  now += net::kNetworkSeenMs;
  EXPECT_TRUE(wait.Missed(now + 10, now + 20));
  EXPECT_EQ(wait.RetryDelayMs(now + 20), net::kNetworkRetryFirstMs);
}

// Each request starts at c.started and fails at 6000. Bytes 1000 ms before the start (4000) or
// during the attempt (5500) mean the network was up, so there is no wait; bytes 4100 ms before the
// start (900), or none at all, start one.
TEST(NetworkWaitTest, AFailureWhileBytesCameOverAnotherConnectionIsTheServers) {
  struct Case {
    const char* name;
    bool reached;
    uint32_t reachedAt;
    uint32_t started;
    bool waited;
  } cases[] = {
      {"nothing ever came", false, 0, 5000, true},
      {"bytes came long before the request", true, 900, 5000, true},
      {"bytes came just before it failed", true, 4000, 5000, false},
      {"bytes came while it tried", true, 5500, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkWait wait;
    if (c.reached) wait.Reached(c.reachedAt);
    EXPECT_EQ(wait.Missed(c.started, 6000), c.waited);
    EXPECT_EQ(wait.waiting(), c.waited);
  }
}

// Name resolution, connect failures, disconnection, an unreachable net and a refused connection
// mean no network; timeouts, resets, certificate errors, a full disk and zero do not.
TEST(NetworkWaitTest, OnlyConnectionFailuresMeanNoNetwork) {
  for (DWORD error : {DWORD(ERROR_INTERNET_NAME_NOT_RESOLVED), DWORD(ERROR_INTERNET_CANNOT_CONNECT),
                      DWORD(ERROR_INTERNET_DISCONNECTED), DWORD(WSAENETUNREACH), DWORD(WSAECONNREFUSED)})
    EXPECT_TRUE(net::IsNoNetworkError(error)) << error;
  for (DWORD error : {DWORD(0), DWORD(ERROR_INTERNET_TIMEOUT), DWORD(ERROR_INTERNET_CONNECTION_RESET),
                      DWORD(ERROR_INTERNET_SEC_CERT_ERRORS), DWORD(ERROR_DISK_FULL)})
    EXPECT_FALSE(net::IsNoNetworkError(error)) << error;
}

// Plain seconds may carry surrounding spaces and are capped at 86400; a date gives the seconds
// from now until it, so now = date - 90 gives 90, and a past date gives 0. Units, signs, the
// two-digit-year form and trailing text are refused.
TEST(RetryAfterTest, SecondsOrAnHttpDate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const int64_t date = 784111777;
  struct Case {
    const char* value;
    int64_t now;
    bool ok;
    uint32_t seconds;
  } cases[] = {
      {"120", 0, true, 120},
      {" 7 ", 0, true, 7},
      {"0", 0, true, 0},
      {"99999999999999999999", 0, true, 86400},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date - 90, true, 90},
      {"Sun, 06 Nov 1994 08:49:37 GMT", date + 5, true, 0},
      {"", 0, false, 0},
      {"-5", 0, false, 0},
      {"soon", 0, false, 0},
      {"12 s", 0, false, 0},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0, false, 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT and more", 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Preset to a value no case expects, so a success must really write the result; it is checked
    // only on success.
    uint32_t seconds = 4242;
    EXPECT_EQ(net::ParseRetryAfter(c.value, c.now, &seconds), c.ok);
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
}

}  // namespace
