// When a failed attempt is tried again, and after how long.
//
// Like the AWS SDKs' "standard" retry mode: a limited number of attempts,
// jittered exponential back-off, and only for transient failures (throttling,
// internal errors of the service, HTTP 5xx, broken connections, time-outs).
// A refusal is never retried, nor is a TLS failure. Neither a retry nor its
// back-off may run past the operation's time budget.
//
// Throttling (the service's quota is shared by a whole fleet) waits longer:
// its steps start at a second, and a Retry-After or x-amz-retry-after header
// that fits in the time left sets the wait instead (retryDelay()).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "awsjson/http.h"
#include "awsjson/outcome.h"

namespace awsjson {

using Millis = std::chrono::milliseconds;

// Back-off before the first retry; it doubles for each later one.
constexpr Millis baseBackoff{100};
// The same after throttling.
constexpr Millis throttleBaseBackoff{1000};
// Longest back-off, however many retries came before.
constexpr Millis maxBackoff{20000};
// A retry is only worth making if at least this much time is left for it
// after the back-off.
constexpr Millis minAttemptTime{50};

// Error names of the service that mean "try again later".
bool isTransientErrorName(const std::string& name);

// Whether `error` is the service throttling: TooManyRequestsException (both
// Cognito services), ThrottlingException, or HTTP 429 with or without a name.
bool isThrottling(const Error& error);

// Upper bound of the back-off before retry number `retry` (1 for the first):
// base * 2^(retry - 1), at most maxBackoff.
Millis backoffCeiling(int retry, Millis base = baseBackoff);

// The back-off before retry number `retry`, for a uniform random `unit` in
// [0, 1): between half the ceiling and the ceiling.
Millis jitteredBackoff(int retry, double unit, Millis base = baseBackoff);

// The wait an answer's headers ask for, and the header that asked.
struct RetryHint {
    Millis delay{0};
    const char* header = "";
};

// x-amz-retry-after (milliseconds), else Retry-After (seconds); a value that
// is not 1 to 9 digits is passed over. Retry-After as an HTTP date is not
// read.
std::optional<RetryHint> retryHint(const HttpAnswer& answer);

// The wait before a retry, and what set it.
struct RetryDelay {
    Millis delay{0};
    bool throttled = false;
    // "backoff", or the header's name.
    const char* source = "backoff";
};

// The wait before retry number `retry` after `last`, for a uniform random
// `unit` in [0, 1), with `remaining` of the budget left: after throttling,
// the header's hint when there is one and it leaves minAttemptTime for the
// attempt, else a back-off on throttleBaseBackoff; after any other failure a
// back-off on baseBackoff (hints are not read).
RetryDelay retryDelay(const Error& last, int retry, double unit, const std::optional<RetryHint>& hint,
                      Millis remaining);

enum class RetryVerdict { Retry, NotTransient, OutOfAttempts, OutOfTime };

// Whether to try again after `attemptsMade` attempts, the last of which ended
// with `last`, when the back-off would be `backoff` and `remaining` of the
// budget is left.
RetryVerdict decideRetry(const Error& last, int attemptsMade, int maxAttempts, Millis backoff, Millis remaining);

// The random source of the jitter, seeded anew for each run: jitter needs
// no strong randomness, only callers that do not move in step.
std::minstd_rand jitterSource();

// A few words for the log: "not transient", "no attempts left", ...
const char* describe(RetryVerdict verdict);

// Between runs: a service that is still throttling after a run's retries is
// left alone by later runs until a time kept with the token, a back-off that
// grows with each throttled run in a row. Kept as the text "UNTIL/STREAK":
// seconds since the epoch on the corrected clock, and the throttled runs in
// a row.
struct RunBackoff {
    std::int64_t until = 0;
    int streak = 0;
};

// The first run's back-off step; it doubles for each later run in a row.
constexpr std::int64_t firstRunBackoffSeconds = 60;
// Longest back-off between runs; a kept time further ahead is not believed
// (a clock that jumped back) and counts as none.
constexpr std::int64_t maxRunBackoffSeconds = 15 * 60;

// The back-off kept as `text` as it stands at `now`: none (streak 0) for an
// empty or malformed text and for a time further ahead than the cap.
RunBackoff keptRunBackoff(const std::string& text, std::int64_t now);

// Whether `kept` holds calls back at `now`.
inline bool holdsBack(const RunBackoff& kept, std::int64_t now) {
    return kept.streak > 0 && now < kept.until;
}

// The back-off after one more throttled run at `now`, for a uniform random
// `unit` in [0, 1): step firstRunBackoffSeconds * 2^streak of `kept`, at most
// the cap, drawn between half the step and the step; the service's
// `retryAfterMs` instead when it is longer and within the cap.
RunBackoff nextRunBackoff(const RunBackoff& kept, std::int64_t now, double unit, long long retryAfterMs);

// "UNTIL/STREAK".
std::string runBackoffText(const RunBackoff& backoff);

}  // namespace awsjson
