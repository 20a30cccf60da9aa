#include "awsjson/retry.h"

#include <algorithm>

namespace awsjson {

bool isTransientErrorName(const std::string& name) {
    return name == "TooManyRequestsException" || name == "ThrottlingException" ||
           name == "InternalErrorException";
}

Millis backoffCeiling(int retry) {
    Millis ceiling = baseBackoff;
    for (int i = 1; i < retry && ceiling < maxBackoff; ++i) {
        ceiling *= 2;
    }
    return std::min(ceiling, maxBackoff);
}

Millis jitteredBackoff(int retry, double unit) {
    const auto ceiling = backoffCeiling(retry).count();
    const double clamped = std::clamp(unit, 0.0, 1.0);
    const auto half = ceiling / 2;
    return Millis(half + static_cast<Millis::rep>(clamped * static_cast<double>(ceiling - half)));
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

}  // namespace awsjson
