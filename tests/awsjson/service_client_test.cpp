// The call loop against a local HTTP peer: how it retries, and how failures
// come back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "awsjson/service_client.h"
#include "base/region.h"
#include "local_server.h"
#include "scoped_env.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

// The second string is put before the operation's name to make the X-Amz-Target header, as in
// "TestService.InitiateAuth".
const awsjson::Service testService{"TestClient", "TestService.", "AWS_ENDPOINT_URL_TEST_SERVICE",
                                   base::userPoolServiceUrl};

const std::string tokensBody = R"({"AccessToken":"access-TOKEN-1"})";
const std::string userBody = R"({"Username":"device-7"})";

// After status, body and headers come two flags. With the first, the body ends when the peer
// closes the connection instead of at an announced length; with the second, the peer takes the
// request but sends no answer.
CannedAnswer ok(std::string body) {
    return {200, std::move(body), {}, false, false};
}
CannedAnswer failure(int status, std::string body) {
    return {status, std::move(body), {}, false, false};
}

class ServiceClientTest : public testing::Test {
protected:
    void SetUp() override {
        // Requests to the local peer must not go through a proxy of the machine.
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
    }

    // Each test gets its own copy and then changes the limits it is about. The request time is the
    // budget of the whole call with its retries, not of one attempt.
    static awsjson::ClientConfiguration config(const std::string& endpoint) {
        awsjson::ClientConfiguration c;
        c.region = "us-east-1";
        c.endpointOverride = endpoint;
        c.connectTimeoutMs = 1000;
        c.requestTimeoutMs = 2000;
        return c;
    }

    // A body with a password in it, as a sign-in sends.
    static std::string signIn(const std::string& password = "Pa55-word!") {
        // The password is pasted in without JSON escaping, so it must not contain quotes or
        // backslashes.
        return R"({"AuthParameters":{"PASSWORD":")" + password + R"(","USERNAME":"device-7"},"ClientId":"client-9"})";
    }

    // Lives as long as the fixture, so a test can add variables of its own that count for its
    // whole body.
    support::ScopedEnv env;
};

TEST_F(ServiceClientTest, RetriesOnlyTransientFailures) {
    const std::string internal = R"({"__type":"InternalErrorException","message":"try later"})";
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"slow down"})";
    const std::string refused = R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})";
    const struct {
        const char* label;
        std::vector<CannedAnswer> script;
        std::size_t attempts;
        const char* error;  // empty: success
        // Rows that leave this out get the client's ordinary number of attempts.
        int allowed = awsjson::maxAttempts;  // ClientConfiguration::attempts
    } cases[] = {
        {"two 500s then success", {failure(500, internal), failure(500, "<html>"), ok(tokensBody)}, 3, ""},
        {"throttled then success", {failure(400, throttled), ok(tokensBody)}, 2, ""},
        {"500 every time", {failure(500, internal)}, 3, "InternalErrorException"},
        {"refusal", {failure(400, refused), ok(tokensBody)}, 1, "NotAuthorizedException"},
        {"throttled, one attempt allowed", {failure(400, throttled), ok(tokensBody)}, 1, "TooManyRequestsException", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A script shorter than the number of attempts goes on with its last answer: the single
        // 500 of "500 every time" is met three times.
        LocalServer server(c.script);
        auto configured = config(server.url());
        configured.attempts = c.allowed;
        awsjson::ServiceClient client(configured, testService);
        const auto outcome = client.call("InitiateAuth", signIn());
        server.stop();
        // Each attempt opens its own connection, so the number of connections is the number of
        // attempts.
        EXPECT_EQ(server.connections(), c.attempts);
        EXPECT_EQ(outcome.isSuccess(), std::string(c.error).empty());
        // A successful outcome has an error with an empty name, so one comparison serves both
        // kinds of row.
        EXPECT_EQ(outcome.error().name(), c.error);
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests()[0].header("X-Amz-Target"), "TestService.InitiateAuth");
        // The first recorded request must carry the body byte for byte as it was passed in.
        EXPECT_EQ(server.requests()[0].body, signIn());
    }
}

TEST_F(ServiceClientTest, OversizedAnswersFail) {
    // 4111 bytes with the JSON around the filler, about four times the limit set below.
    const std::string big = R"({"Username":")" + std::string(4096, 'x') + "\"}";
    const struct {
        const char* label;
        CannedAnswer answer;
    } cases[] = {
        {"announced length", ok(big)},
        {"read until close", {200, big, {}, true, false}},
        {"headers", {200, userBody, {"X-Filler: " + std::string(8192, 'h')}, false, false}},
    };
    // The three rows pass a limit in different ways: a length known before the body arrives, a
    // body without a length that has to be counted while it is read, and large headers with a
    // small body. Header and body limits are separate, and an answer over either is final after
    // one attempt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server({c.answer});
        auto small = config(server.url());
        small.maxResponseBytes = 1024;
        small.maxHeaderBytes = 4096;
        const auto outcome = awsjson::ServiceClient(small, testService).call("GetUser", "{}");
        server.stop();
        ASSERT_FALSE(outcome.isSuccess());
        EXPECT_EQ(outcome.error().name(), "ResponseTooLarge");
        // The limit expected in the message is picked by the label's first letter, so the label of
        // a new row about the body must not begin with "h".
        EXPECT_NE(outcome.error().message().find(c.label[0] == 'h' ? "4096" : "1024"), std::string::npos)
            << outcome.error().message();
        EXPECT_EQ(server.connections(), 1u);
    }
}

TEST_F(ServiceClientTest, ConnectionRefusedIsAOneLineFailure) {
    // Nothing listens on this port, so the connection is refused at once. The failure can be
    // retried, and what comes back is the error left after the attempts.
    const std::string url = "http://127.0.0.1:" + std::to_string(support::unusedPort()) + "/";
    const auto outcome = awsjson::ServiceClient(config(url), testService).call("InitiateAuth", signIn());
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "NetworkConnection");
    const std::string& message = outcome.error().message();
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST_F(ServiceClientTest, TlsFailureIsNotRetried) {
    LocalServer server({ok(tokensBody)});
    std::string url = server.url();
    // Replaces the four letters "http"; the rest of the address stays, so the port is still the
    // peer's.
    url.replace(0, 4, "https");  // a TLS client meets a plain HTTP peer
    // Setting up TLS (the system's CA bundle is read within the connection
    // phase) takes most of a second under an emulator: the budget leaves room
    // for that, so that what fails is the handshake, not the clock.
    auto roomy = config(url);
    roomy.connectTimeoutMs = 10000;
    roomy.requestTimeoutMs = 20000;
    const auto outcome = awsjson::ServiceClient(roomy, testService).call("InitiateAuth", signIn());
    server.stop();
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "TlsError") << outcome.error().message();
    // A second connection would mean that a failed handshake was taken for a passing network
    // failure.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ServiceClientTest, ATimeOutUsesUpTheBudget) {
    // The last flag makes the peer accept the request and stay silent.
    LocalServer server({{200, "", {}, false, true}});
    // Room for loading the HTTP library and connecting (most of a second under
    // an emulator on a busy machine): what must run out is the wait for the
    // answer, which the peer never sends.
    auto quick = config(server.url());
    quick.requestTimeoutMs = 1500;
    const auto outcome = awsjson::ServiceClient(quick, testService).call("InitiateAuth", signIn());
    server.stop();
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "RequestTimeout");
    // A time-out counts as retryable, but it has spent the whole budget, so no time is left for a
    // second attempt.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ServiceClientTest, CallsOfOneOperationShareItsDeadline) {
    LocalServer server({{200, "", {}, false, true}});
    auto shared = config(server.url());
    shared.requestTimeoutMs = 5000;
    // The deadline is a point in time and goes with the configuration into both calls. It lies
    // well before the end of the 5000 ms request time, so it is the one that decides here.
    shared.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    awsjson::ServiceClient client(shared, testService);
    const auto started = std::chrono::steady_clock::now();
    const auto first = client.call("InitiateAuth", signIn());
    // The second call gets what is left (nothing), not a budget of its own.
    const auto second = client.call("GetUser", R"({"AccessToken":"access-TOKEN-1"})");
    const auto took = std::chrono::steady_clock::now() - started;
    server.stop();
    ASSERT_FALSE(first.isSuccess());
    ASSERT_FALSE(second.isSuccess());
    EXPECT_EQ(second.error().name(), "RequestTimeout");
    // The second call fails before it connects, so the peer sees just the first one.
    EXPECT_EQ(server.connections(), 1u);
    // A second call with a budget of its own would have waited 5000 ms for the silent peer, well
    // over this bound.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST_F(ServiceClientTest, NothingIsSentForABadRegionOrEndpoint) {
    // One peer serves all the cases, so the count at the end covers the five of them together.
    LocalServer server({ok(tokensBody)});
    // The variable for this service would send everything to the peer as well.
    env.set("AWS_ENDPOINT_URL_TEST_SERVICE", server.url().c_str());
    // The first row has a usable endpoint and still fails: the region is checked even when the
    // address is not built from it. The row with line breaks in the region shows that they reach
    // neither a request nor the message.
    const struct {
        const char* region;
        std::string endpoint;
        const char* error;
    } cases[] = {
        {"evil.example/x#", server.url(), "InvalidRegion"},
        {"", "", "InvalidRegion"},
        {"us-east-1\r\nX-Evil: 1", "", "InvalidRegion"},
        {"us-east-1", "ftp://127.0.0.1/", "InvalidEndpoint"},
        {"us-east-1", "127.0.0.1 /", "InvalidEndpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        auto bad = config(c.endpoint);
        bad.region = c.region;
        const auto outcome = awsjson::ServiceClient(bad, testService).call("InitiateAuth", signIn());
        ASSERT_FALSE(outcome.isSuccess());
        EXPECT_EQ(outcome.error().name(), c.error);
        // One line, and the rejected region is not echoed.
        const std::string& message = outcome.error().message();
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_EQ(message.find("evil"), std::string::npos) << message;
    }
    server.stop();
    EXPECT_EQ(server.connections(), 0u);
}

// The wait is checked in two ways: against the trace line, which names its length and source, and
// against the clock.
TEST_F(ServiceClientTest, ThrottlingWaitsAsTheAnswerAsks) {
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"Rate exceeded"})";
    const struct {
        const char* label;
        CannedAnswer first;
        const char* traced;  // what the retry's trace line says
        long shortestMs;
        long longestMs;
    } cases[] = {
        {"Retry-After", {429, "", {"Retry-After: 0"}, false, false}, "throttled, retrying in 0 ms (Retry-After, ", 0,
         0},
        {"header names are not case-sensitive", {429, "", {"retry-after:  0 "}, false, false},
         "throttled, retrying in 0 ms (Retry-After, ", 0, 0},
        {"x-amz-retry-after", {400, throttled, {"X-Amz-Retry-After: 20"}, false, false},
         "throttled, retrying in 20 ms (x-amz-retry-after, ", 20, 20},
        {"no header", {400, throttled, {}, false, false}, "throttled, retrying in ", 500, 1000},
        {"bare 429, no header", {429, "", {}, false, false}, "throttled, retrying in ", 500, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One throttled answer and then a success, so each case makes exactly one retry.
        LocalServer server({c.first, ok(tokensBody)});
        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = awsjson::ServiceClient(config(server.url()), testService).call("GetUser", "{}");
        const auto took = std::chrono::steady_clock::now() - started;
        const std::string written = testing::internal::GetCapturedStderr();
        server.stop();
        EXPECT_TRUE(outcome.isSuccess()) << outcome.error().name();
        EXPECT_EQ(server.connections(), 2u);
        const auto at = written.find(c.traced);
        ASSERT_NE(at, std::string::npos) << written;
        // "retrying in " is 12 characters long, so the substring starts at the number, and stol
        // stops at the space before "ms".
        const long waited = std::stol(written.substr(written.find("retrying in ", at) + 12));
        EXPECT_GE(waited, c.shortestMs);
        EXPECT_LE(waited, c.longestMs);
        // Rows with equal bounds take their wait from a header, and their trace must not name the
        // back-off; the rows with a range must name it.
        EXPECT_EQ(c.shortestMs == c.longestMs, written.find("(backoff") == std::string::npos) << written;
        // Shows that the client really waited as long as it reported.
        EXPECT_GE(took, std::chrono::milliseconds(waited));
    }
}

// The wait is handed on so that a caller can hold back its next run by it; 0 stands for an answer
// that asked for none.
TEST_F(ServiceClientTest, AFailureThatOutlastsTheRetriesCarriesTheWaitItsLastAnswerAsked) {
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"Rate exceeded"})";
    const std::string internal = R"({"__type":"InternalErrorException"})";
    const struct {
        const char* label;
        CannedAnswer answer;
        long long retryAfterMs;
    } cases[] = {
        {"x-amz-retry-after", {400, throttled, {"X-Amz-Retry-After: 20"}, false, false}, 20},
        {"no header", {500, internal, {}, false, false}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Three answers for the three attempts, so the last one is a failure as well and the call
        // gives up.
        LocalServer server({c.answer, c.answer, c.answer});
        testing::internal::CaptureStderr();
        const auto outcome = awsjson::ServiceClient(config(server.url()), testService).call("GetUser", "{}");
        // The text is not looked at, but the capture has to be ended here: GoogleTest allows one
        // at a time, and the next round starts another.
        testing::internal::GetCapturedStderr();
        server.stop();
        ASSERT_FALSE(outcome.isSuccess());
        EXPECT_EQ(server.connections(), 3u);
        EXPECT_EQ(outcome.error().retryAfterMs(), c.retryAfterMs);
    }
}

TEST_F(ServiceClientTest, TraceLogTellsWhatHappensButNoSecret) {
    testing::internal::CaptureStderr();
    // The script runs on across calls: the first call uses up the 500 and the token answer, the
    // second gets the user answer.
    LocalServer server({failure(500, R"({"__type":"InternalErrorException"})"), ok(tokensBody), ok(userBody)});
    awsjson::ServiceClient client(config(server.url()), testService);
    const std::string password = "S3cret-Passw0rd";
    EXPECT_TRUE(client.call("InitiateAuth", signIn(password)).isSuccess());
    EXPECT_TRUE(client.call("GetUser", R"({"AccessToken":"access-TOKEN-1"})").isSuccess());
    const std::string written = testing::internal::GetCapturedStderr();
    server.stop();

    // Every line is a trace line; their messages together.
    std::string all;
    std::size_t start = 0;
    // Goes line by line and requires a line feed after each, so a message cut off or left without
    // an end fails here.
    while (start < written.size()) {
        const auto end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos) << written;
        const std::string line = written.substr(start, end - start);
        EXPECT_EQ(line.rfind("[TRACE] ", 0), 0u) << line;
        // Keeps what follows the first ": " of the line. The bar between messages stops a search
        // from matching across two of them.
        all += line.substr(line.find(": ") + 2) + "|";
        start = end + 1;
    }
    // The trace has to be useful on its own: operation, attempt, host, status, error name and the
    // retry.
    for (const char* expected : {"InitiateAuth: attempt 1 of 3 to 127.0.0.1", "HTTP 500", "InternalErrorException",
                                 "retrying in", "attempt 2", "HTTP 200", "GetUser: attempt 1"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in " << all;
    }
    // "TOKEN" in capitals occurs in the access token of both the request and the answer. The brace
    // catches any JSON, so no part of a body may be logged, whatever its fields are called.
    for (const std::string& secret : {password, std::string("TOKEN"), std::string("device-7"),
                                      std::string("client-9"), std::string("{")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }
}

}  // namespace
