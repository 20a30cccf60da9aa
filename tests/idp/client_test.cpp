// The user-pool client against a local HTTP peer: what it sends, how it
// retries, and how failures come back.
#include <gtest/gtest.h>
#include <picojson.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "idp/idp.h"
#include "local_server.h"
#include "scoped_env.h"

namespace {

using idp_test::CannedAnswer;
using idp_test::LocalServer;

// Runs the real client over loopback against a LocalServer that plays a script of CannedAnswers,
// then compares the outcome the client returns with what the server saw. The fixture starts and
// shuts down the library once for the suite, and its helpers build a configuration and a sign-in
// request that tests copy and alter. A test that reads the server's requests or connection count
// calls stop() first, so the record no longer changes. Attempts are counted as connections, which
// makes a repeated request visible even when the outcome looks the same.
const std::string tokensBody =
    R"({"AuthenticationResult":{"AccessToken":"access-TOKEN-1","ExpiresIn":3600,"IdToken":"id-TOKEN-2",)"
    R"("RefreshToken":"refresh-TOKEN-3","TokenType":"Bearer"},"ChallengeParameters":{}})";
// The user name equals the USERNAME that signIn() sends, so one search of the log covers both the
// request and the answer.
const std::string userBody =
    R"({"Username":"device-7","UserAttributes":[{"Name":"sub","Value":"5e1f"},{"Name":"email","Value":"d@x.io"}]})";

// The last two flags stay false for an ordinary answer. The body-read-until-close case sets the
// first of them, and the time-out tests set the second.
CannedAnswer ok(std::string body) {
    return {200, std::move(body), {}, false, false};
}
CannedAnswer failure(int status, std::string body) {
    return {status, std::move(body), {}, false, false};
}

class ClientTest : public testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so every client here is built
    // after InitAPI and gone before ShutdownAPI.
    static void SetUpTestSuite() { idp::InitAPI(options); }
    static void TearDownTestSuite() { idp::ShutdownAPI(options); }

    void SetUp() override {
        // Requests to the local peer must not go through a proxy of the machine.
        env.set("no_proxy", "*");
        // Both spellings are set, so the result does not depend on which one the HTTP code reads.
        env.set("NO_PROXY", "*");
    }

    // The base every test starts from: a valid region and short limits, so that a hanging call
    // fails within seconds. Tests that need other limits change their own copy.
    static idp::ClientConfiguration config(const std::string& endpoint) {
        idp::ClientConfiguration c;
        c.region = "us-east-1";
        c.endpointOverride = endpoint;
        c.connectTimeoutMs = 1000;
        c.requestTimeoutMs = 2000;
        return c;
    }

    // The password is a parameter because one test needs characters that JSON must escape, and
    // another searches the log for a known value.
    static idp::model::InitiateAuthRequest signIn(const std::string& password = "Pa55-word!") {
        idp::model::InitiateAuthRequest request;
        request.clientId = "client-9";
        request.authFlow = idp::model::AuthFlowType::USER_PASSWORD_AUTH;
        request.authParameters = {{"USERNAME", "device-7"}, {"PASSWORD", password}};
        return request;
    }

    // Static because the suite-level functions have no fixture object; InitAPI and ShutdownAPI get
    // the same instance.
    static inline idp::SDKOptions options;
    // GoogleTest builds a new fixture for each test, so each test sets its variables through an
    // object of its own.
    idp_test::ScopedEnv env;
};

TEST_F(ClientTest, SendsTheProtocolsRequestsAndReadsTheAnswers) {
    LocalServer server({ok(tokensBody), ok(userBody)});
    const idp::CognitoIdentityProviderClient client(config(server.url()));

    // A quote, a backslash and a newline would break the request's JSON if they were pasted in
    // unescaped; the parsed body below must give back exactly these characters.
    const auto auth = client.InitiateAuth(signIn("p\"w\\d\n"));
    ASSERT_TRUE(auth.IsSuccess()) << auth.GetError().GetExceptionName() << ": " << auth.GetError().GetMessage();
    EXPECT_EQ(auth.GetResult().authenticationResult.accessToken, "access-TOKEN-1");
    EXPECT_EQ(auth.GetResult().authenticationResult.refreshToken, "refresh-TOKEN-3");

    const auto user = client.GetUser({"access-TOKEN-1"});
    ASSERT_TRUE(user.IsSuccess()) << user.GetError().GetMessage();
    EXPECT_EQ(user.GetResult().username, "device-7");
    ASSERT_EQ(user.GetResult().userAttributes.size(), 2u);
    EXPECT_EQ(user.GetResult().userAttributes[1].value, "d@x.io");

    // Stopping comes before the requests are read, so the list is complete and no longer growing.
    server.stop();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.requestLine, "POST / HTTP/1.1");
        EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
        // Both operations carry their credentials in the body (password or access token), so no
        // Authorization value is expected.
        EXPECT_EQ(request.header("Authorization"), "");
        EXPECT_EQ(request.header("Expect"), "");
    }
    EXPECT_EQ(requests[0].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
    EXPECT_EQ(requests[1].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.GetUser");

    picojson::value body;
    // picojson::parse returns its error text, so an empty string means success. The assertion
    // stops the test before get() is called on something that is not an object.
    ASSERT_EQ(picojson::parse(body, requests[0].body), "");
    EXPECT_EQ(body.get("AuthFlow").to_str(), "USER_PASSWORD_AUTH");
    EXPECT_EQ(body.get("ClientId").to_str(), "client-9");
    EXPECT_EQ(body.get("AuthParameters").get("USERNAME").to_str(), "device-7");
    EXPECT_EQ(body.get("AuthParameters").get("PASSWORD").to_str(), "p\"w\\d\n");
    // The same variable is parsed into again, replacing the sign-in body, so checks on the first
    // request must stay above this line.
    ASSERT_EQ(picojson::parse(body, requests[1].body), "");
    EXPECT_EQ(body.get("AccessToken").to_str(), "access-TOKEN-1");
}

// The error type counts as well as the status: throttling and a refusal both arrive as 400, but
// the first is tried again and the second is not. A 500 is retried even when its body is not JSON.
// An unreadable 200 ends the call at once, although a good answer waits next in the script.
TEST_F(ClientTest, RetriesOnlyTransientFailures) {
    const std::string internal = R"({"__type":"InternalErrorException","message":"try later"})";
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"slow down"})";
    const std::string refused = R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})";
    const struct {
        const char* label;
        std::vector<CannedAnswer> script;
        // Expected connections, the first try included. "500 every time" scripts one answer but
        // expects three connections, so it relies on the server repeating its last answer.
        std::size_t attempts;
        const char* error;  // empty: success
    } cases[] = {
        {"two 500s then tokens", {failure(500, internal), failure(500, "<html>"), ok(tokensBody)}, 3, ""},
        {"throttled then tokens", {failure(400, throttled), ok(tokensBody)}, 2, ""},
        {"500 every time", {failure(500, internal)}, 3, "InternalErrorException"},
        {"refusal", {failure(400, refused), ok(tokensBody)}, 1, "NotAuthorizedException"},
        {"malformed success", {ok("<html>"), ok(tokensBody)}, 1, "InvalidResponse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.script);
        const auto outcome = idp::CognitoIdentityProviderClient(config(server.url())).InitiateAuth(signIn());
        server.stop();
        EXPECT_EQ(server.connections(), c.attempts);
        EXPECT_EQ(outcome.IsSuccess(), std::string(c.error).empty());
        // Checked on success too, where the error name has to be empty.
        EXPECT_EQ(outcome.GetError().GetExceptionName(), c.error);
    }
}

// Each answer breaks one limit. The body is 13 + 4096 + 2 = 4111 bytes against 1024, once with its
// length announced and once ended by closing, so the second must be caught while reading. The
// filler header is over 8192 bytes against 4096, with a body small enough to pass.
TEST_F(ClientTest, OversizedAnswersFail) {
    const std::string big = R"({"Username":")" + std::string(4096, 'x') + "\"}";
    const struct {
        const char* label;
        CannedAnswer answer;
    } cases[] = {
        {"announced length", ok(big)},
        {"read until close", {200, big, {}, true, false}},
        {"headers", {200, userBody, {"X-Filler: " + std::string(8192, 'h')}, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server({c.answer});
        auto small = config(server.url());
        small.maxResponseBytes = 1024;
        small.maxHeaderBytes = 4096;
        const auto outcome = idp::CognitoIdentityProviderClient(small).GetUser({"t"});
        server.stop();
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetExceptionName(), "ResponseTooLarge");
        // The message must name the limit that was hit. The choice hangs on the label's first
        // letter, so a new body case must not have a label starting with "h".
        EXPECT_NE(outcome.GetError().GetMessage().find(c.label[0] == 'h' ? "4096" : "1024"), std::string::npos)
            << outcome.GetError().GetMessage();
        // One connection shows that an oversized answer is not fetched again.
        EXPECT_EQ(server.connections(), 1u);
    }
}

TEST_F(ClientTest, ConnectionRefusedIsAOneLineFailure) {
    // Nothing listens on this port, so the connection itself fails and no server is needed.
    const std::string url = "http://127.0.0.1:" + std::to_string(idp_test::unusedPort()) + "/";
    const auto outcome = idp::CognitoIdentityProviderClient(config(url)).InitiateAuth(signIn());
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "NetworkConnection");
    const std::string& message = outcome.GetError().GetMessage();
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST_F(ClientTest, TlsFailureIsNotRetried) {
    LocalServer server({ok(tokensBody)});
    // The server's URL starts with "http", so replacing those four characters changes the scheme
    // and keeps host and port.
    std::string url = server.url();
    url.replace(0, 4, "https");  // a TLS client meets a plain HTTP peer
    // Setting up TLS (the system's CA bundle is read within the connection
    // phase) takes most of a second under an emulator: the budget leaves room
    // for that, so that what fails is the handshake, not the clock.
    auto roomy = config(url);
    roomy.connectTimeoutMs = 10000;
    roomy.requestTimeoutMs = 20000;
    const auto outcome = idp::CognitoIdentityProviderClient(roomy).InitiateAuth(signIn());
    server.stop();
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "TlsError") << outcome.GetError().GetMessage();
    // The handshake did reach the peer, and it was tried once.
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ClientTest, ATimeOutUsesUpTheBudget) {
    // The last flag makes the peer accept the connection and leave the client waiting.
    LocalServer server({{200, "", {}, false, true}});
    auto quick = config(server.url());
    quick.requestTimeoutMs = 300;
    const auto outcome = idp::CognitoIdentityProviderClient(quick).InitiateAuth(signIn());
    server.stop();
    ASSERT_FALSE(outcome.IsSuccess());
    EXPECT_EQ(outcome.GetError().GetExceptionName(), "RequestTimeout");
    // With the 300 ms spent on the first attempt, nothing is left for a second connection.
    EXPECT_EQ(server.connections(), 1u);
}

// The deadline lies 300 ms ahead while the request timeout allows 5000 ms, so the earlier of the
// two has to win, for both calls together.
TEST_F(ClientTest, CallsOfOneOperationShareItsDeadline) {
    LocalServer server({{200, "", {}, false, true}});
    auto shared = config(server.url());
    shared.requestTimeoutMs = 5000;
    // A fixed point in time, set before the client exists, so the time used by the first call is
    // missing from the second.
    shared.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    const idp::CognitoIdentityProviderClient client(shared);
    const auto started = std::chrono::steady_clock::now();
    const auto first = client.InitiateAuth(signIn());
    // The second call gets what is left (nothing), not a budget of its own.
    const auto second = client.GetUser({"access-TOKEN-1"});
    const auto took = std::chrono::steady_clock::now() - started;
    server.stop();
    ASSERT_FALSE(first.IsSuccess());
    ASSERT_FALSE(second.IsSuccess());
    EXPECT_EQ(second.GetError().GetExceptionName(), "RequestTimeout");
    // The single connection belongs to the first call; the second fails without opening one.
    EXPECT_EQ(server.connections(), 1u);
    // The bound sits between 300 ms and 5000 ms: a call that waited for its full request timeout
    // would exceed it, while a slow machine still has several seconds to spare.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST_F(ClientTest, NothingIsSentForABadRegionOrEndpoint) {
    // The server is there to catch stray requests: it would answer with valid tokens, so a missed
    // check shows up as a success and as a connection.
    LocalServer server({ok(tokensBody)});
    // The variable for this service would send everything to the peer as well.
    env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", server.url().c_str());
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
        // An empty endpoint falls through to the environment variable set above, so those cases
        // also show that an endpoint override does not excuse a bad region.
        auto bad = config(c.endpoint);
        bad.region = c.region;
        const auto outcome = idp::CognitoIdentityProviderClient(bad).InitiateAuth(signIn());
        ASSERT_FALSE(outcome.IsSuccess());
        EXPECT_EQ(outcome.GetError().GetExceptionName(), c.error);
        // One line, and the rejected region is not echoed.
        const std::string& message = outcome.GetError().GetMessage();
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
        EXPECT_EQ(message.find("evil"), std::string::npos) << message;
    }
    server.stop();
    // Counted once after the loop, for all the cases together.
    EXPECT_EQ(server.connections(), 0u);
}

// Keeps every message of the installed log system.
class Recorder : public idp::logging::LogSystem {
public:
    // The lowest threshold lets the most detailed messages through, which is where a secret would
    // be most likely to appear.
    idp::logging::LogLevel GetLogLevel() const override { return idp::logging::LogLevel::Trace; }
    // The lock lets messages arrive from more than one thread.
    void Log(idp::logging::LogLevel, const char*, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(message);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The script makes the sign-in fail once and then succeed, so the log covers an error, a retry, a
// success and a second operation.
TEST_F(ClientTest, TraceLogTellsWhatHappensButNoSecret) {
    auto recorder = std::make_shared<Recorder>();
    idp::logging::InitializeLogging(recorder);
    LocalServer server({failure(500, R"({"__type":"InternalErrorException"})"), ok(tokensBody), ok(userBody)});
    const idp::CognitoIdentityProviderClient client(config(server.url()));
    const std::string password = "S3cret-Passw0rd";
    EXPECT_TRUE(client.InitiateAuth(signIn(password)).IsSuccess());
    EXPECT_TRUE(client.GetUser({"access-TOKEN-1"}).IsSuccess());
    // Logging is shut down before the lines are read without the lock. The test's own shared_ptr
    // keeps the recorder alive past this point.
    idp::logging::ShutdownLogging();
    server.stop();

    std::string all;
    for (const auto& line : recorder->lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // The separator keeps a search from matching text that runs from one message into the
        // next.
        all += line + "|";
    }
    for (const char* expected : {"InitiateAuth: attempt 1 of 3 to 127.0.0.1", "HTTP 500", "InternalErrorException",
                                 "retrying in", "attempt 2", "HTTP 200", "GetUser: attempt 1"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in " << all;
    }
    // "TOKEN" in capitals occurs in all three token values, while a message may still say "token"
    // in lower case. The brace catches any JSON body copied into the log.
    for (const std::string& secret : {password, std::string("TOKEN"), std::string("device-7"),
                                      std::string("client-9"), std::string("{")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }
}

}  // namespace
