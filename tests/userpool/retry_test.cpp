// Which failures are tried again, and when.
#include <gtest/gtest.h>

#include <string>

#include "userpool/curl_handle.h"
#include "userpool/retry.h"

namespace {

using userpool::Millis;
using userpool::RetryVerdict;

// The rows pin down the time rule. Waiting 300 ms of 300 leaves nothing, and 100 of 120 leaves
// only 20, too little for another attempt; 200 of 1000 leaves 800 and is accepted. A negative
// remainder, from a budget already overrun, must also end the loop.
TEST(DecideRetry, Table) {
    const userpool::Error transient("InternalErrorException", "", true, 500);
    const userpool::Error refusal("NotAuthorizedException", "", false, 400);
    const struct {
        const char* label;
        // A reference, so the two errors above must outlive the table.
        const userpool::Error& last;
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
        // The limit is 3 attempts in total, the first included: after 2 a retry is still allowed,
        // after 3 it is not.
        EXPECT_EQ(userpool::decideRetry(c.last, c.attemptsMade, 3, c.backoff, c.remaining), c.verdict) << c.label;
    }
}

// The ceiling is 100 ms doubled for each further attempt, and the jitter picks a point between
// half of it and all of it.
TEST(Backoff, DoublesUpToTheCapWithJitterInTheUpperHalf) {
    EXPECT_EQ(userpool::backoffCeiling(1), Millis(100));
    EXPECT_EQ(userpool::backoffCeiling(2), Millis(200));
    EXPECT_EQ(userpool::backoffCeiling(3), Millis(400));
    // Doubling this often would overflow any integer type, so the growth has to stop at the cap.
    EXPECT_EQ(userpool::backoffCeiling(1000), userpool::maxBackoff);

    EXPECT_EQ(userpool::jitteredBackoff(1, 0.0), Millis(50));
    EXPECT_EQ(userpool::jitteredBackoff(1, 0.5), Millis(75));
    // The ceiling is 400, so the result is 200 + 200 * 0.999 = 399.8, cut to whole milliseconds.
    EXPECT_EQ(userpool::jitteredBackoff(3, 0.999), Millis(399));
    // A random value above 1 is limited to 1, so the wait never exceeds the ceiling.
    EXPECT_EQ(userpool::jitteredBackoff(3, 7.0), Millis(400));
}

TEST(TransientNames, OnlyThrottlingAndInternalErrors) {
    for (const char* name : {"TooManyRequestsException", "ThrottlingException", "InternalErrorException"}) {
        EXPECT_TRUE(userpool::isTransientErrorName(name)) << name;
    }
    // The match is exact, including case, and an empty name does not count as transient.
    for (const char* name : {"NotAuthorizedException", "InvalidPasswordException", "InvalidParameterException",
                             "UserNotFoundException", "", "throttlingexception"}) {
        EXPECT_FALSE(userpool::isTransientErrorName(name)) << name;
    }
}

// Failures to connect, lost connections and timeouts may pass on a second try; certificate, TLS,
// protocol and size errors are reported at once.
TEST(ErrorFromCurl, NamesAndRetries) {
    const struct {
        CURLcode code;
        const char* name;
        bool retry;
    } cases[] = {
        {CURLE_COULDNT_CONNECT, "NetworkConnection", true},
        {CURLE_COULDNT_RESOLVE_HOST, "NetworkConnection", true},
        {CURLE_RECV_ERROR, "NetworkConnection", true},
        {CURLE_GOT_NOTHING, "NetworkConnection", true},
        {CURLE_OPERATION_TIMEDOUT, "RequestTimeout", true},
        {CURLE_PEER_FAILED_VERIFICATION, "TlsCertificateError", false},
        {CURLE_SSL_CACERT_BADFILE, "TlsCertificateError", false},
        {CURLE_SSL_CONNECT_ERROR, "TlsError", false},
        {CURLE_UNSUPPORTED_PROTOCOL, "InvalidEndpoint", false},
        {CURLE_FILESIZE_EXCEEDED, "ResponseTooLarge", false},
        {CURLE_OUT_OF_MEMORY, "TransportError", false},
    };
    for (const auto& c : cases) {
        const userpool::Error error = userpool::errorFromCurl(c.code, "");
        EXPECT_EQ(error.name(), c.name) << c.code;
        EXPECT_EQ(error.retryable(), c.retry) << c.code;
        // Without curl's detail, curl's text for the code.
        EXPECT_EQ(error.message(), curl_easy_strerror(c.code));
    }
    // The line feed is replaced by the four visible characters \x0A, which keeps the message on
    // one line.
    EXPECT_EQ(userpool::errorFromCurl(CURLE_COULDNT_CONNECT, "Failed to connect\nto x").message(),
              "Failed to connect\\x0Ato x");
}

}  // namespace
