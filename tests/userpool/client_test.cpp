// The user-pool client against a local HTTP peer: what it sends, what it
// reads back, and the renewal's own reading of failures (the call loop
// itself: tests/awsjson/service_client_test.cpp).
#include <gtest/gtest.h>
#include <picojson.h>

#include <string>
#include <vector>

#include "userpool/client.h"
#include "local_server.h"
#include "scoped_env.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

// An InitiateAuth success with three different token values, so a reader that mixed up two fields
// would fail the comparisons below. The empty ChallengeParameters must not turn it into a
// challenge.
const std::string tokensBody =
    R"({"AuthenticationResult":{"AccessToken":"access-TOKEN-1","ExpiresIn":3600,"IdToken":"id-TOKEN-2",)"
    R"("RefreshToken":"refresh-TOKEN-3","TokenType":"Bearer"},"ChallengeParameters":{}})";
const std::string userBody =
    R"({"Username":"device-7","UserAttributes":[{"Name":"sub","Value":"5e1f"},{"Name":"email","Value":"d@x.io"}]})";

// Only the status and the body vary between answers here; the remaining members of CannedAnswer
// stay empty or false.
CannedAnswer answer(int status, std::string body) {
    return {status, std::move(body), {}, false, false};
}

// Fixture for tests that run the real client over HTTP. Each test scripts a LocalServer, points a
// client at its address through config(), and then compares what the peer recorded with what the
// client returned.
class ClientTest : public testing::Test {
protected:
    // Requests to the local peer must not go through a proxy of the machine.
    void SetUp() override {
        // libcurl reads both spellings of this variable, and a lone asterisk turns the proxy off
        // for every host. Setting both keeps a value already present on the machine from winning.
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
    }
    // The endpoint override takes precedence over the environment and the region's default host,
    // so the requests stay on the local peer whatever the machine has configured.
    static awsjson::ClientConfiguration config(const std::string& endpoint) {
        auto c = awsjson::budgetedConfiguration("us-east-1", 2000);
        c.endpointOverride = endpoint;
        return c;
    }

    // The default password suits tests that only look at the answer; a test of the encoding passes
    // its own.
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
    LocalServer server({answer(200, tokensBody), answer(200, userBody)});
    userpool::Client client(config(server.url()));

    // The quote, backslash and line feed all need escaping in JSON. The body is parsed again
    // further down, and the password must come back unchanged.
    const auto auth = client.initiateAuth(signIn("p\"w\\d\n"));
    ASSERT_TRUE(auth.isSuccess()) << auth.error().name() << ": " << auth.error().message();
    EXPECT_EQ(auth.result().authenticationResult.accessToken, "access-TOKEN-1");
    EXPECT_EQ(auth.result().authenticationResult.refreshToken, "refresh-TOKEN-3");

    const auto user = client.getUser({"access-TOKEN-1"});
    ASSERT_TRUE(user.isSuccess()) << user.error().message();
    EXPECT_EQ(user.result().username, "device-7");
    ASSERT_EQ(user.result().userAttributes.size(), 2u);
    EXPECT_EQ(user.result().userAttributes[1].value, "d@x.io");

    // The peer is stopped before its record is read, so the number of requests compared next is
    // final.
    server.stop();
    const auto requests = server.requests();
    // This must be an ASSERT, because the code below indexes both entries.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.requestLine, "POST / HTTP/1.1");
        EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
        // Neither operation is signed. GetUser carries its access token in the JSON body, which
        // the last check confirms, and not in a header.
        EXPECT_EQ(request.header("Authorization"), "");
        // libcurl can add "Expect: 100-continue" to a POST and then hold back the body while it
        // waits for an interim answer; the client must not send that header.
        EXPECT_EQ(request.header("Expect"), "");
    }
    EXPECT_EQ(requests[0].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.InitiateAuth");
    EXPECT_EQ(requests[1].header("X-Amz-Target"), "AWSCognitoIdentityProviderService.GetUser");

    picojson::value body;
    // picojson::parse returns an error text, empty on success. Going on after a failure would call
    // get() on something that is no object.
    ASSERT_EQ(picojson::parse(body, requests[0].body), "");
    EXPECT_EQ(body.get("AuthFlow").to_str(), "USER_PASSWORD_AUTH");
    EXPECT_EQ(body.get("ClientId").to_str(), "client-9");
    EXPECT_EQ(body.get("AuthParameters").get("USERNAME").to_str(), "device-7");
    EXPECT_EQ(body.get("AuthParameters").get("PASSWORD").to_str(), "p\"w\\d\n");
    ASSERT_EQ(picojson::parse(body, requests[1].body), "");
    EXPECT_EQ(body.get("AccessToken").to_str(), "access-TOKEN-1");
}

// Every script ends with a good answer that the client should reach only if it retries. A wrong
// retry therefore shows up as a second connection and an unexpected success. For example, "<html>"
// with status 200 must stop after 1 attempt with InvalidResponse, while a bare 429 must lead to a
// second attempt that succeeds.
TEST_F(ClientTest, RenewalAndParsingFailures) {
    // Both bodies are sent with status 500, so the name alone must decide: InternalErrorException
    // is retried, the other means the operation is not offered.
    const std::string internal = R"({"__type":"InternalErrorException","message":"try later"})";
    const std::string unsupported = R"({"__type":"CognitoLocal#Unsupported","message":"not supported"})";
    const struct {
        const char* label;
        bool renewal;  // GetTokensFromRefreshToken, else InitiateAuth
        std::vector<CannedAnswer> script;
        // Compared with the number of connections the peer accepted, so each attempt has to open
        // its own.
        std::size_t attempts;
        const char* error;  // empty: success
    } cases[] = {
        {"malformed success", false, {answer(200, "<html>"), answer(200, tokensBody)}, 1, "InvalidResponse"},
        // An endpoint without the renewal operation: at once, for the fall-back.
        {"renewal not offered", true, {answer(500, unsupported), answer(200, tokensBody)}, 1,
         userpool::operationNotOffered},
        {"renewal answered by an error page", true, {answer(500, "<html>"), answer(200, tokensBody)}, 1,
         userpool::operationNotOffered},
        {"renewal's own internal error", true, {answer(500, internal), answer(200, tokensBody)}, 2, ""},
        // Throttling is retried, never taken for an endpoint without the operation.
        {"renewal throttled without a name", true, {answer(429, ""), answer(200, tokensBody)}, 2, ""},
    };
    userpool::model::GetTokensFromRefreshTokenRequest renewal;
    renewal.clientId = "client-9";
    renewal.refreshToken = "refresh-TOKEN-0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.script);
        userpool::Client client(config(server.url()));
        // Both calls can share one conditional expression because their outcomes have a common
        // type.
        const auto outcome =
            c.renewal ? client.getTokensFromRefreshToken(renewal) : client.initiateAuth(signIn());
        server.stop();
        EXPECT_EQ(server.connections(), c.attempts);
        EXPECT_EQ(outcome.isSuccess(), std::string(c.error).empty());
        // Read on success too: the error of a successful outcome must have an empty name, even
        // when an earlier attempt failed.
        EXPECT_EQ(outcome.error().name(), c.error);
        ASSERT_FALSE(server.requests().empty());
        EXPECT_EQ(server.requests()[0].header("X-Amz-Target"),
                  std::string("AWSCognitoIdentityProviderService.") +
                      (c.renewal ? "GetTokensFromRefreshToken" : "InitiateAuth"));
    }
}

}  // namespace
