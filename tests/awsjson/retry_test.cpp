// Which failures are tried again, and when.
#include <gtest/gtest.h>

#include <string>

#include "awsjson/retry.h"

namespace {

using awsjson::Millis;
using awsjson::RetryVerdict;

TEST(DecideRetry, Table) {
    const awsjson::Error transient("InternalErrorException", "", true, 500);
    const awsjson::Error refusal("NotAuthorizedException", "", false, 400);
    const struct {
        const char* label;
        const awsjson::Error& last;
        int attemptsMade;
        Millis backoff;
        Millis remaining;
        RetryVerdict verdict;
    } cases[] = {
        {"transient, time and attempts left", transient, 1, Millis(100), Millis(2000), RetryVerdict::Retry},
        {"second retry", transient, 2, Millis(200), Millis(1000), RetryVerdict::Retry},
        {"refusal", refusal, 1, Millis(100), Millis(2000), RetryVerdict::NotTransient},
        {"attempts used up", transient, 3, Millis(100), Millis(2000), RetryVerdict::OutOfAttempts},
        {"back-off longer than what is left", transient, 1, Millis(400), Millis(300), RetryVerdict::OutOfTime},
        {"back-off fills what is left", transient, 1, Millis(300), Millis(300), RetryVerdict::OutOfTime},
        {"too little left after the back-off", transient, 1, Millis(100), Millis(120), RetryVerdict::OutOfTime},
        {"budget already passed", transient, 1, Millis(50), Millis(-5), RetryVerdict::OutOfTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(awsjson::decideRetry(c.last, c.attemptsMade, 3, c.backoff, c.remaining), c.verdict) << c.label;
    }
}

TEST(Backoff, DoublesUpToTheCapWithJitterInTheUpperHalf) {
    EXPECT_EQ(awsjson::backoffCeiling(1), Millis(100));
    EXPECT_EQ(awsjson::backoffCeiling(2), Millis(200));
    EXPECT_EQ(awsjson::backoffCeiling(3), Millis(400));
    EXPECT_EQ(awsjson::backoffCeiling(1000), awsjson::maxBackoff);

    EXPECT_EQ(awsjson::jitteredBackoff(1, 0.0), Millis(50));
    EXPECT_EQ(awsjson::jitteredBackoff(1, 0.5), Millis(75));
    EXPECT_EQ(awsjson::jitteredBackoff(3, 0.999), Millis(399));
    EXPECT_EQ(awsjson::jitteredBackoff(3, 7.0), Millis(400));
}

TEST(TransientNames, OnlyThrottlingAndInternalErrors) {
    for (const char* name : {"TooManyRequestsException", "ThrottlingException", "InternalErrorException"}) {
        EXPECT_TRUE(awsjson::isTransientErrorName(name)) << name;
    }
    for (const char* name : {"NotAuthorizedException", "InvalidPasswordException", "InvalidParameterException",
                             "UserNotFoundException", "", "throttlingexception"}) {
        EXPECT_FALSE(awsjson::isTransientErrorName(name)) << name;
    }
}

}  // namespace
