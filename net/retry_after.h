// The wait a server asks for with "Retry-After" (on a 429 or 503 answer):
// a number of seconds, or an HTTP date.
#pragma once
#include <cstdint>
#include <string>

namespace net {

// The seconds to wait from `now_unix` (seconds since 1970, the machine's
// clock) for the header's `value`; a date in the past is 0. False when the
// value is neither a number of seconds nor an HTTP date.
bool ParseRetryAfter(const std::string& value, int64_t now_unix, uint32_t* seconds);

}  // namespace net
