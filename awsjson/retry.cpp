#include "awsjson/retry.h"

#include "base/text.h"

#include <algorithm>
#include <exception>

namespace awsjson {

bool isTransientErrorName(const std::string& name) {
    return name == "TooManyRequestsException" || name == "ThrottlingException" ||
           name == "InternalErrorException";
}

bool isThrottling(const Error& error) {
    return error.name() == "TooManyRequestsException" || error.name() == "ThrottlingException" ||
           error.responseCode() == 429;
}

Millis backoffCeiling(int retry, Millis base) {
    Millis ceiling = base;
    for (int i = 1; i < retry && ceiling < maxBackoff; ++i) {
        ceiling *= 2;
    }
    return std::min(ceiling, maxBackoff);
}

Millis jitteredBackoff(int retry, double unit, Millis base) {
    const auto ceiling = backoffCeiling(retry, base).count();
    const double clamped = std::clamp(unit, 0.0, 1.0);
    const auto half = ceiling / 2;
    return Millis(half + static_cast<Millis::rep>(clamped * static_cast<double>(ceiling - half)));
}

namespace {

// 1 to 9 decimal digits (under a billion: no overflow, and longer than any
// budget), else nothing.
std::optional<long long> smallNumber(const std::string& text) {
    return base::decimalDigits(text, 9);
}

}  // namespace

std::optional<RetryHint> retryHint(const HttpAnswer& answer) {
    // x-amz-retry-after is read as milliseconds, the unit AWS gives it where
    // it is used; Retry-After is HTTP's own, in seconds. Neither header has
    // been seen from the Cognito services: should one send seconds in
    // x-amz-retry-after, the wait is shorter than asked, and the attempts and
    // the budget still bound the retries.
    if (const auto millis = smallNumber(answer.amzRetryAfterHeader)) {
        return RetryHint{Millis(*millis), "x-amz-retry-after"};
    }
    if (const auto seconds = smallNumber(answer.retryAfterHeader)) {
        return RetryHint{Millis(*seconds * 1000), "Retry-After"};
    }
    return std::nullopt;
}

RetryDelay retryDelay(const Error& last, int retry, double unit, const std::optional<RetryHint>& hint,
                      Millis remaining) {
    if (!isThrottling(last)) {
        return {jitteredBackoff(retry, unit), false, "backoff"};
    }
    if (hint && hint->delay <= remaining - minAttemptTime) {
        return {hint->delay, true, hint->header};
    }
    return {jitteredBackoff(retry, unit, throttleBaseBackoff), true, "backoff"};
}

RetryVerdict decideRetry(const Error& last, int attemptsMade, int maxAttempts, Millis backoff, Millis remaining) {
    if (!last.retryable()) {
        return RetryVerdict::NotTransient;
    }
    if (attemptsMade >= maxAttempts) {
        return RetryVerdict::OutOfAttempts;
    }
    if (remaining - backoff < minAttemptTime) {
        return RetryVerdict::OutOfTime;
    }
    return RetryVerdict::Retry;
}

std::minstd_rand jitterSource() {
    std::uint_fast32_t seed =
        static_cast<std::uint_fast32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= device();
    } catch (const std::exception&) {
        // No entropy source: the clock alone will do.
    }
    return std::minstd_rand(seed);
}

const char* describe(RetryVerdict verdict) {
    switch (verdict) {
    case RetryVerdict::Retry:
        return "retrying";
    case RetryVerdict::NotTransient:
        return "not retrying: the failure is not transient";
    case RetryVerdict::OutOfAttempts:
        return "not retrying: no attempts left";
    case RetryVerdict::OutOfTime:
        return "not retrying: the back-off and another attempt would not fit in the time budget";
    }
    return "?";
}

namespace {

// A streak longer than this adds nothing: its step is past the cap.
constexpr int maxStreak = 30;

}  // namespace

RunBackoff keptRunBackoff(const std::string& text, std::int64_t now) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        return {};
    }
    const auto until = base::decimalDigits(std::string_view(text).substr(0, slash), 18);
    const auto streak = base::decimalDigits(std::string_view(text).substr(slash + 1), 18);
    if (!until || !streak || *streak < 1 || *until > now + maxRunBackoffSeconds) {
        return {};
    }
    return {*until, static_cast<int>(std::min<std::int64_t>(*streak, maxStreak))};
}

RunBackoff nextRunBackoff(const RunBackoff& kept, std::int64_t now, double unit, long long retryAfterMs) {
    std::int64_t step = firstRunBackoffSeconds;
    for (int i = 0; i < kept.streak && step < maxRunBackoffSeconds; ++i) {
        step *= 2;
    }
    step = std::min(step, maxRunBackoffSeconds);
    const double clamped = std::clamp(unit, 0.0, 1.0);
    std::int64_t wait = step / 2 + static_cast<std::int64_t>(clamped * static_cast<double>(step - step / 2));
    const long long asked = (retryAfterMs + 999) / 1000;
    if (asked > wait && asked <= maxRunBackoffSeconds) {
        wait = asked;
    }
    return {now + wait, std::min(kept.streak + 1, maxStreak)};
}

std::string runBackoffText(const RunBackoff& backoff) {
    return std::to_string(backoff.until) + "/" + std::to_string(backoff.streak);
}

}  // namespace awsjson
