// The user-pool client against a local HTTP peer: what it sends, how it
// retries, and how failures come back.
#include <gtest/gtest.h>
#include <picojson.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "userpool/client.h"
#include "local_server.h"
#include "scoped_env.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

const std::string tokensBody =
    R"({"AuthenticationResult":{"AccessToken":"access-TOKEN-1","ExpiresIn":3600,"IdToken":"id-TOKEN-2",)"
    R"("RefreshToken":"refresh-TOKEN-3","TokenType":"Bearer"},"ChallengeParameters":{}})";
const std::string userBody =
    R"({"Username":"device-7","UserAttributes":[{"Name":"sub","Value":"5e1f"},{"Name":"email","Value":"d@x.io"}]})";

CannedAnswer ok(std::string body) {
    return {200, std::move(body), {}, false, false};
}
CannedAnswer failure(int status, std::string body) {
    return {status, std::move(body), {}, false, false};
}

class ClientTest : public testing::Test {
protected:
    void SetUp() override {
        // Requests to the local peer must not go through a proxy of the machine.
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
    }

    static userpool::ClientConfiguration config(const std::string& endpoint) {
        userpool::ClientConfiguration c;
        c.region = "us-east-1";
        c.endpointOverride = endpoint;
        c.connectTimeoutMs = 1000;
        c.requestTimeoutMs = 2000;
        return c;
    }

    static userpool::model::InitiateAuthRequest signIn(const std::string& password = "Pa55-word!") {
        userpool::model::InitiateAuthRequest request;
        request.clientId = "client-9";
        request.authFlow = userpool::model::AuthFlow::UserPassword;
        request.authParameters = {{"USERNAME", "device-7"}, {"PASSWORD", password}};
        return request;
    }

    support::ScopedEnv env;
};

TEST_F(ClientTest, SendsTheProtocolsRequestsAndReadsTheAnswers) {
    LocalServer server({ok(tokensBody), ok(userBody)});
    userpool::Client client(config(server.url()));

    const auto auth = client.initiateAuth(signIn("p\"w\\d\n"));
    ASSERT_TRUE(auth.isSuccess()) << auth.error().name() << ": " << auth.error().message();
    EXPECT_EQ(auth.result().authenticationResult.accessToken, "access-TOKEN-1");
    EXPECT_EQ(auth.result().authenticationResult.refreshToken, "refresh-TOKEN-3");

    const auto user = client.getUser({"access-TOKEN-1"});
    ASSERT_TRUE(user.isSuccess()) << user.error().message();
    EXPECT_EQ(user.result().username, "device-7");
    ASSERT_EQ(user.result().userAttributes.size(), 2u);
    EXPECT_EQ(user.result().userAttributes[1].value, "d@x.io");

    server.stop();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.requestLine, "POST / HTTP/1.1");
        EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
        EXPECT_EQ(request.header("Authorization"), "");
        EXPECT_EQ(request.header("Expect"), "");
    }
    EXPECT_EQ(requests[0].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
    EXPECT_EQ(requests[1].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.GetUser");

    picojson::value body;
    ASSERT_EQ(picojson::parse(body, requests[0].body), "");
    EXPECT_EQ(body.get("AuthFlow").to_str(), "USER_PASSWORD_AUTH");
    EXPECT_EQ(body.get("ClientId").to_str(), "client-9");
    EXPECT_EQ(body.get("AuthParameters").get("USERNAME").to_str(), "device-7");
    EXPECT_EQ(body.get("AuthParameters").get("PASSWORD").to_str(), "p\"w\\d\n");
    ASSERT_EQ(picojson::parse(body, requests[1].body), "");
    EXPECT_EQ(body.get("AccessToken").to_str(), "access-TOKEN-1");
}

TEST_F(ClientTest, RetriesOnlyTransientFailures) {
    const std::string internal = R"({"__type":"InternalErrorException","message":"try later"})";
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"slow down"})";
    const std::string refused = R"({"__type":"NotAuthorizedException","message":"Incorrect username or password."})";
    const std::string unsupported = R"({"__type":"CognitoLocal#Unsupported","message":"not supported"})";
    const struct {
        const char* label;
        bool renewal;  // GetTokensFromRefreshToken, else InitiateAuth
        std::vector<CannedAnswer> script;
        std::size_t attempts;
        const char* error;  // empty: success
    } cases[] = {
        {"two 500s then tokens", false, {failure(500, internal), failure(500, "<html>"), ok(tokensBody)}, 3, ""},
        {"throttled then tokens", false, {failure(400, throttled), ok(tokensBody)}, 2, ""},
        {"500 every time", false, {failure(500, internal)}, 3, "InternalErrorException"},
        {"refusal", false, {failure(400, refused), ok(tokensBody)}, 1, "NotAuthorizedException"},
        {"malformed success", false, {ok("<html>"), ok(tokensBody)}, 1, "InvalidResponse"},
        // An endpoint without the renewal operation: at once, for the fall-back.
        {"renewal not offered", true, {failure(500, unsupported), ok(tokensBody)}, 1, userpool::operationNotOffered},
        {"renewal answered by an error page", true, {failure(500, "<html>"), ok(tokensBody)}, 1,
         userpool::operationNotOffered},
        {"renewal's own internal error", true, {failure(500, internal), ok(tokensBody)}, 2, ""},
    };
    userpool::model::GetTokensFromRefreshTokenRequest renewal;
    renewal.clientId = "client-9";
    renewal.refreshToken = "refresh-TOKEN-0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.script);
        userpool::Client client(config(server.url()));
        const auto outcome =
            c.renewal ? client.getTokensFromRefreshToken(renewal) : client.initiateAuth(signIn());
        server.stop();
        EXPECT_EQ(server.connections(), c.attempts);
        EXPECT_EQ(outcome.isSuccess(), std::string(c.error).empty());
        EXPECT_EQ(outcome.error().name(), c.error);
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests()[0].header("X-Amz-Target"),
                  std::string("AWSCognitoIdentityProviderService.") +
                      (c.renewal ? "GetTokensFromRefreshToken" : "InitiateAuth"));
    }
}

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
        const auto outcome = userpool::Client(small).getUser({"t"});
        server.stop();
        ASSERT_FALSE(outcome.isSuccess());
        EXPECT_EQ(outcome.error().name(), "ResponseTooLarge");
        EXPECT_NE(outcome.error().message().find(c.label[0] == 'h' ? "4096" : "1024"), std::string::npos)
            << outcome.error().message();
        EXPECT_EQ(server.connections(), 1u);
    }
}

TEST_F(ClientTest, ConnectionRefusedIsAOneLineFailure) {
    const std::string url = "http://127.0.0.1:" + std::to_string(support::unusedPort()) + "/";
    const auto outcome = userpool::Client(config(url)).initiateAuth(signIn());
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "NetworkConnection");
    const std::string& message = outcome.error().message();
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST_F(ClientTest, TlsFailureIsNotRetried) {
    LocalServer server({ok(tokensBody)});
    std::string url = server.url();
    url.replace(0, 4, "https");  // a TLS client meets a plain HTTP peer
    // Setting up TLS (the system's CA bundle is read within the connection
    // phase) takes most of a second under an emulator: the budget leaves room
    // for that, so that what fails is the handshake, not the clock.
    auto roomy = config(url);
    roomy.connectTimeoutMs = 10000;
    roomy.requestTimeoutMs = 20000;
    const auto outcome = userpool::Client(roomy).initiateAuth(signIn());
    server.stop();
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "TlsError") << outcome.error().message();
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ClientTest, ATimeOutUsesUpTheBudget) {
    LocalServer server({{200, "", {}, false, true}});
    auto quick = config(server.url());
    quick.requestTimeoutMs = 300;
    const auto outcome = userpool::Client(quick).initiateAuth(signIn());
    server.stop();
    ASSERT_FALSE(outcome.isSuccess());
    EXPECT_EQ(outcome.error().name(), "RequestTimeout");
    EXPECT_EQ(server.connections(), 1u);
}

TEST_F(ClientTest, CallsOfOneOperationShareItsDeadline) {
    LocalServer server({{200, "", {}, false, true}});
    auto shared = config(server.url());
    shared.requestTimeoutMs = 5000;
    shared.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    userpool::Client client(shared);
    const auto started = std::chrono::steady_clock::now();
    const auto first = client.initiateAuth(signIn());
    // The second call gets what is left (nothing), not a budget of its own.
    const auto second = client.getUser({"access-TOKEN-1"});
    const auto took = std::chrono::steady_clock::now() - started;
    server.stop();
    ASSERT_FALSE(first.isSuccess());
    ASSERT_FALSE(second.isSuccess());
    EXPECT_EQ(second.error().name(), "RequestTimeout");
    EXPECT_EQ(server.connections(), 1u);
    EXPECT_LT(took, std::chrono::milliseconds(4000));
}

TEST_F(ClientTest, NothingIsSentForABadRegionOrEndpoint) {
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
        auto bad = config(c.endpoint);
        bad.region = c.region;
        const auto outcome = userpool::Client(bad).initiateAuth(signIn());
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

TEST_F(ClientTest, TraceLogTellsWhatHappensButNoSecret) {
    testing::internal::CaptureStderr();
    LocalServer server({failure(500, R"({"__type":"InternalErrorException"})"), ok(tokensBody), ok(userBody)});
    userpool::Client client(config(server.url()));
    const std::string password = "S3cret-Passw0rd";
    EXPECT_TRUE(client.initiateAuth(signIn(password)).isSuccess());
    EXPECT_TRUE(client.getUser({"access-TOKEN-1"}).isSuccess());
    const std::string written = testing::internal::GetCapturedStderr();
    server.stop();

    // Every line is a trace line; their messages together.
    std::string all;
    std::size_t start = 0;
    while (start < written.size()) {
        const auto end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos) << written;
        const std::string line = written.substr(start, end - start);
        EXPECT_EQ(line.rfind("[TRACE] ", 0), 0u) << line;
        all += line.substr(line.find(": ") + 2) + "|";
        start = end + 1;
    }
    for (const char* expected : {"InitiateAuth: attempt 1 of 3 to 127.0.0.1", "HTTP 500", "InternalErrorException",
                                 "retrying in", "attempt 2", "HTTP 200", "GetUser: attempt 1"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << " not in " << all;
    }
    for (const std::string& secret : {password, std::string("TOKEN"), std::string("device-7"),
                                      std::string("client-9"), std::string("{")}) {
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
    }
}

}  // namespace
