// Whether this process runs with an elevated token.
#pragma once

// True when the process token is elevated, or when that cannot be told
// (systems before Vista, a failed query): callers treat "unknown" as the
// case that needs the care.
bool ProcessRunsElevated();
