// Which failures are tried again, and when.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "awsjson/retry.h"
#include "awsjson/wire.h"

namespace {

using awsjson::Millis;
using awsjson::RetryVerdict;

TEST(DecideRetry, Table) {
    // The table rows hold references to these two errors, so they have to be declared before it
    // and outlive it.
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
        // The 3 is the number of attempts allowed, so a row with three made has none left. The
        // wait must also leave time for the attempt itself: 200 ms out of 1000 is fine, but 100
        // out of 120 would leave 20 ms and gives OutOfTime.
        EXPECT_EQ(awsjson::decideRetry(c.last, c.attemptsMade, 3, c.backoff, c.remaining), c.verdict) << c.label;
    }
}

TEST(Backoff, DoublesUpToTheCapWithJitterInTheUpperHalf) {
    // The ceiling is 100 ms doubled for each further retry. Retry 1000 shows that the cap holds
    // where plain doubling would long have overflowed.
    EXPECT_EQ(awsjson::backoffCeiling(1), Millis(100));
    EXPECT_EQ(awsjson::backoffCeiling(2), Millis(200));
    EXPECT_EQ(awsjson::backoffCeiling(3), Millis(400));
    EXPECT_EQ(awsjson::backoffCeiling(1000), awsjson::maxBackoff);

    // The wait is half the ceiling plus the random unit times the other half: for retry 1, 50 +
    // 0.5 * 50 = 75. Fractions are cut off, so 200 + 0.999 * 200 gives 399, and a unit above 1
    // counts as 1, so 7.0 gives the full 400.
    EXPECT_EQ(awsjson::jitteredBackoff(1, 0.0), Millis(50));
    EXPECT_EQ(awsjson::jitteredBackoff(1, 0.5), Millis(75));
    EXPECT_EQ(awsjson::jitteredBackoff(3, 0.999), Millis(399));
    EXPECT_EQ(awsjson::jitteredBackoff(3, 7.0), Millis(400));
}

TEST(TransientNames, OnlyThrottlingAndInternalErrors) {
    for (const char* name : {"TooManyRequestsException", "ThrottlingException", "InternalErrorException"}) {
        EXPECT_TRUE(awsjson::isTransientErrorName(name)) << name;
    }
    // The comparison is exact: a name in the wrong case, or no name, is not transient.
    for (const char* name : {"NotAuthorizedException", "InvalidPasswordException", "InvalidParameterException",
                             "UserNotFoundException", "", "throttlingexception"}) {
        EXPECT_FALSE(awsjson::isTransientErrorName(name)) << name;
    }
}

// Throttling starts from a ceiling of 1000 ms, ten times the ordinary one, and waits between half
// of it and all of it. A header's wait replaces that draw, x-amz-retry-after (milliseconds) before
// Retry-After (seconds), if it leaves at least 50 ms: 1000 fits into 1050 but not into 1049. A
// wait that does not fit, or a value that is not a short plain number, falls back to the back-off.
// "0000000001" is turned down for its length, though its value is 1.
TEST(RetryDelay, ThrottlingWaitsLongerOrAsTheHeadersAsk) {
    const struct {
        const char* label;
        long status;
        const char* body;
        const char* retryAfter;     // Retry-After
        const char* amzRetryAfter;  // x-amz-retry-after
        int retry;
        long remainingMs;
        long shortestMs;
        long longestMs;
        const char* source;
        bool throttled;
    } cases[] = {
        {"throttled", 400, R"({"__type":"TooManyRequestsException"})", "", "", 1, 5000, 500, 1000, "backoff", true},
        {"throttled again", 400, R"({"__type":"TooManyRequestsException"})", "", "", 2, 5000, 1000, 2000, "backoff",
         true},
        {"throttled by the front end", 400, R"({"__type":"ThrottlingException"})", "", "", 1, 5000, 500, 1000,
         "backoff", true},
        {"bare 429", 429, "", "", "", 1, 5000, 500, 1000, "backoff", true},
        {"429 under another name", 429, R"({"__type":"SlowDown"})", "", "", 1, 5000, 500, 1000, "backoff", true},
        {"Retry-After in seconds", 429, "", "2", "", 1, 5000, 2000, 2000, "Retry-After", true},
        {"x-amz-retry-after in milliseconds", 400, R"({"__type":"TooManyRequestsException"})", "", "250", 1, 5000,
         250, 250, "x-amz-retry-after", true},
        {"x-amz-retry-after first", 400, R"({"__type":"TooManyRequestsException"})", "3", "40", 1, 5000, 40, 40,
         "x-amz-retry-after", true},
        {"zero", 429, "", "0", "", 2, 5000, 0, 0, "Retry-After", true},
        {"hint that just fits", 429, "", "1", "", 1, 1050, 1000, 1000, "Retry-After", true},
        {"hint past the time left", 429, "", "1", "", 1, 1049, 500, 1000, "backoff", true},
        {"hint far past the time left", 429, "", "9", "", 1, 5000, 500, 1000, "backoff", true},
        {"HTTP date", 429, "", "Wed, 21 Oct 2015 07:28:00 GMT", "", 1, 5000, 500, 1000, "backoff", true},
        {"fraction", 429, "", "1.5", "", 1, 5000, 500, 1000, "backoff", true},
        {"negative", 429, "", "-1", "", 1, 5000, 500, 1000, "backoff", true},
        {"too many digits", 429, "", "0000000001", "", 1, 5000, 500, 1000, "backoff", true},
        {"internal error: short steps, no hint", 500, R"({"__type":"InternalErrorException"})", "0", "0", 1, 5000, 50,
         100, "backoff", false},
        {"5xx, second retry", 503, "", "", "", 2, 5000, 100, 200, "backoff", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        awsjson::HttpAnswer answer{c.status, "", c.body};
        answer.retryAfterHeader = c.retryAfter;
        answer.amzRetryAfterHeader = c.amzRetryAfter;
        const awsjson::Error error = awsjson::errorFromAnswer(answer);
        // Holds for each row, also for a bare 429 or 503 with no error name in a body.
        EXPECT_TRUE(error.retryable());
        EXPECT_EQ(awsjson::isThrottling(error), c.throttled);
        const auto hint = awsjson::retryHint(answer);
        // The ends of the random draw.
        for (const auto& [unit, expected] : {std::pair{0.0, c.shortestMs}, std::pair{1.0, c.longestMs}}) {
            // Where a header decides, both ends of the draw must give the same delay, so those
            // rows have equal shortest and longest values.
            const auto wait = awsjson::retryDelay(error, c.retry, unit, hint, Millis(c.remainingMs));
            EXPECT_EQ(wait.delay, Millis(expected)) << unit;
            EXPECT_STREQ(wait.source, c.source);
            EXPECT_EQ(wait.throttled, c.throttled);
        }
    }
    // A failed transfer has no answer and no hint: the short steps.
    const awsjson::Error broken("NetworkConnection", "", true);
    EXPECT_EQ(awsjson::retryDelay(broken, 1, 1.0, std::nullopt, Millis(5000)).delay, Millis(100));
}

}  // namespace

namespace {

using awsjson::keptRunBackoff;
using awsjson::nextRunBackoff;
using awsjson::RunBackoff;

// A fixed clock, chosen so that the times written out in the texts are easy to read: 1800000060 is
// one minute ahead.
constexpr std::int64_t now = 1'800'000'000;

}  // namespace

// The text is the end of the wait in seconds since the epoch, a slash and the number of throttled
// runs in a row. An end more than 900 seconds ahead cannot come from a wait made under the cap, so
// it is dropped; otherwise a clock set back could block runs for a long time.
TEST(RunBackoff, KeptTextIsReadAndAnyOtherOrOneTooFarAheadIsNone) {
    // text, the until and streak read (streak 0: none)
    const std::vector<std::tuple<std::string, std::int64_t, int>> cases{
        {"1800000060/1", now + 60, 1},
        {"1799999000/3", now - 1000, 3},           // passed: kept for the streak, holds nothing
        {std::to_string(now + 900) + "/2", now + 900, 2},
        {std::to_string(now + 901) + "/2", 0, 0},  // beyond the cap: a clock that jumped back
        {"", 0, 0},
        {"1800000060", 0, 0},
        {"1800000060/0", 0, 0},
        {"1800000060/-1", 0, 0},
        {"18000x0060/1", 0, 0},
        {"/1", 0, 0},
    };
    for (const auto& [text, until, streak] : cases) {
        SCOPED_TRACE(text);
        const RunBackoff kept = keptRunBackoff(text, now);
        EXPECT_EQ(kept.streak, streak);
        if (streak > 0) {
            EXPECT_EQ(kept.until, until);
        }
        // Reading a value and being held by it are separate: a passed end with streak 3 is kept so
        // that the next wait can grow from it, but it holds nothing back.
        EXPECT_EQ(awsjson::holdsBack(kept, now), streak > 0 && until > now);
    }
    EXPECT_EQ(awsjson::runBackoffText(keptRunBackoff("1800000060/4", now)), "1800000060/4");
}

// The ceiling is 60 seconds doubled per earlier throttled run, at most 900, and the wait is half
// of it plus the unit times the other half. Streak 3 gives 480, so unit 0.5 waits 240 + 120 = 360;
// streak 4 would give 960 and is cut to 900. A Retry-After counts if it is longer than the draw
// and within the cap: 45 seconds beats 30, 10 does not, and 901 is ignored.
TEST(RunBackoff, GrowsWithEachThrottledRunInARowUpToTheCapAndTakesALongerRetryAfter) {
    // streak kept, random unit, Retry-After ms, the wait drawn
    const std::vector<std::tuple<int, double, long long, std::int64_t>> cases{
        {0, 0.0, 0, 30},     {0, 0.999999, 0, 59},   {1, 0.0, 0, 60},      {1, 1.0, 0, 120},
        {2, 0.0, 0, 120},    {3, 0.5, 0, 360},       {4, 1.0, 0, 900},     {5, 0.0, 0, 450},
        {30, 1.0, 0, 900},   {0, 0.0, 45'000, 45},   {0, 0.0, 10'000, 30}, {0, 0.0, 900'000, 900},
        {0, 0.0, 901'000, 30},
    };
    for (const auto& [streak, unit, retryAfterMs, wait] : cases) {
        SCOPED_TRACE(std::to_string(streak) + " " + std::to_string(unit) + " " + std::to_string(retryAfterMs));
        // The earlier wait ended five seconds ago, so the new one is counted from `now`.
        const RunBackoff next = nextRunBackoff(RunBackoff{now - 5, streak}, now, unit, retryAfterMs);
        EXPECT_EQ(next.until, now + wait);
        // The streak stops at 30, which bounds the doubling and the stored number.
        EXPECT_EQ(next.streak, std::min(streak + 1, 30));
        EXPECT_TRUE(awsjson::holdsBack(next, now));
        // What one run writes the next must accept, also when the wait is exactly the cap of 900
        // seconds.
        EXPECT_EQ(keptRunBackoff(awsjson::runBackoffText(next), now).until, next.until);
    }
}
