// When a failed attempt is tried again, and after how long.
//
// Like the AWS SDKs' "standard" retry mode: a limited number of attempts,
// jittered exponential back-off, and only for transient failures (throttling,
// internal errors of the service, HTTP 5xx, broken connections, time-outs).
// A refusal is never retried, nor is a TLS failure. Neither a retry nor its
// back-off may run past the operation's time budget.
#pragma once

#include <chrono>
#include <string>

#include "awsjson/outcome.h"

namespace awsjson {

using Millis = std::chrono::milliseconds;

// Back-off before the first retry; it doubles for each later one.
constexpr Millis baseBackoff{100};
// Longest back-off, however many retries came before.
constexpr Millis maxBackoff{20000};
// A retry is only worth making if at least this much time is left for it
// after the back-off.
constexpr Millis minAttemptTime{50};

// Error names of the service that mean "try again later".
bool isTransientErrorName(const std::string& name);

// Upper bound of the back-off before retry number `retry` (1 for the first):
// baseBackoff * 2^(retry - 1), at most maxBackoff.
Millis backoffCeiling(int retry);

// The back-off before retry number `retry`, for a uniform random `unit` in
// [0, 1): between half the ceiling and the ceiling.
Millis jitteredBackoff(int retry, double unit);

enum class RetryVerdict { Retry, NotTransient, OutOfAttempts, OutOfTime };

// Whether to try again after `attemptsMade` attempts, the last of which ended
// with `last`, when the back-off would be `backoff` and `remaining` of the
// budget is left.
RetryVerdict decideRetry(const Error& last, int attemptsMade, int maxAttempts, Millis backoff, Millis remaining);

// A few words for the log: "not transient", "no attempts left", ...
const char* describe(RetryVerdict verdict);

}  // namespace awsjson
