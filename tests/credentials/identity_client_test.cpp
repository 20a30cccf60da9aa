// The identity-pool client: its endpoint, what it sends, and its retries.
#include "credentials/identity_client.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <string>

#include "local_server.h"
#include "scoped_env.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

// Two raw literals that the compiler joins into one body. The expiration is in exponent form, so
// the client has to read more than plain integers.
const std::string credentialsBody =
    R"({"IdentityId":"eu-west-1:1234","Credentials":{"AccessKeyId":"ASIA1","SecretKey":"SK1",)"
    R"("SessionToken":"ST1","Expiration":1.797461674E9}})";

// The order the rows fix is the service's own variable, then the general one, then the address
// built from the region. The user pool's variable plays no part. In the "general variable" row the
// own variable is set but empty, and the general one is used, so empty counts the same as unset.
TEST(IdentityEndpoint, OverridesAndDefaults) {
    const struct {
        const char* label;
        const char* serviceEnv;  // AWS_ENDPOINT_URL_COGNITO_IDENTITY; null: unset
        const char* userPoolEnv;  // AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER
        const char* generalEnv;  // AWS_ENDPOINT_URL
        const char* region;
        const char* expected;
    } cases[] = {
        {"default", nullptr, nullptr, nullptr, "eu-west-1", "https://cognito-identity.eu-west-1.amazonaws.com/"},
        {"China", nullptr, nullptr, nullptr, "cn-north-1", "https://cognito-identity.cn-north-1.amazonaws.com.cn/"},
        {"the user pool's variable is not its", nullptr, "http://idp.local/", nullptr, "eu-west-1",
         "https://cognito-identity.eu-west-1.amazonaws.com/"},
        {"general variable", "", "http://idp.local/", "http://all.local:2/", "eu-west-1", "http://all.local:2/"},
        {"its own variable first", "http://id.local:1/", "http://idp.local/", "http://all.local:2/", "eu-west-1",
         "http://id.local:1/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        support::ScopedEnv env;
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY", c.serviceEnv);
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", c.userPoolEnv);
        env.set("AWS_ENDPOINT_URL", c.generalEnv);
        // Fresh for each row and given nothing but a region, so the environment and the region
        // alone decide the endpoint.
        awsjson::ClientConfiguration config;
        config.region = c.region;
        EXPECT_EQ(awsjson::resolveEndpoint(config, credentials::identityService), c.expected);
    }
}

// Holds what the tests that talk to a local server share. GoogleTest builds a new fixture object
// for each test and runs SetUp before its body, so the variables are in place before a client
// exists.
class IdentityClientTest : public testing::Test {
protected:
    void SetUp() override {
        // A proxy named in the environment would otherwise receive the requests meant for the
        // local server.
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
    }
    // The region is still needed beside the override, which replaces just the address. A test has
    // to start its server first, because the address comes from server.url().
    static awsjson::ClientConfiguration config(const std::string& endpoint) {
        auto c = awsjson::budgetedConfiguration("eu-west-1", 3000);
        c.endpointOverride = endpoint;
        return c;
    }
    support::ScopedEnv env;
};

// The two calls are chained as in real use: the id GetId returns is the one sent for the
// credentials. The requests are inspected afterwards, once the server has stopped.
TEST_F(IdentityClientTest, SendsBothCallsUnsignedAndReadsTheAnswers) {
    // The answers are given in this order, so the first must suit GetId and the second
    // GetCredentialsForIdentity.
    LocalServer server({{200, R"({"IdentityId":"eu-west-1:1234"})", {}, false, false},
                        {200, credentialsBody, {}, false, false}});
    credentials::IdentityClient client(config(server.url()));
    const credentials::Logins logins{{"cognito-idp.eu-west-1.amazonaws.com/eu-west-1_AbC", "id.TOKEN.sig"}};
    const auto id = client.getId({"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", logins});
    ASSERT_TRUE(id.isSuccess()) << id.error().message();
    EXPECT_EQ(id.result().identityId, "eu-west-1:1234");
    const auto keys = client.getCredentialsForIdentity({id.result().identityId, logins});
    ASSERT_TRUE(keys.isSuccess()) << keys.error().message();
    EXPECT_EQ(keys.result().credentials.accessKeyId, "ASIA1");

    server.stop();
    const auto requests = server.requests();
    // An ASSERT, because the lines below index the first two elements and would read past the end
    // of a shorter list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("X-Amz-Target"), "AWSCognitoIdentityService.GetId");
    EXPECT_EQ(requests[1].header("X-Amz-Target"), "AWSCognitoIdentityService.GetCredentialsForIdentity");
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
        // No signature is sent; what identifies the caller is the id token under Logins in the
        // body. A header that is absent reads as an empty string.
        EXPECT_EQ(request.header("Authorization"), "");
        picojson::value body;
        ASSERT_EQ(picojson::parse(body, request.body), "");
        // Runs for both requests, so the logins have to be repeated in the second call and not
        // sent with GetId alone.
        EXPECT_EQ(body.get("Logins").get("cognito-idp.eu-west-1.amazonaws.com/eu-west-1_AbC").to_str(),
                  "id.TOKEN.sig");
    }
}

// Both errors arrive with status 400, so the name in __type decides whether the call is repeated.
TEST_F(IdentityClientTest, RetriesThrottlingOnly) {
    const std::string throttled = R"({"__type":"TooManyRequestsException","message":"Rate exceeded"})";
    const std::string missing = R"({"__type":"ResourceNotFoundException","message":"IdentityPool not found"})";
    const struct {
        const char* label;
        std::vector<CannedAnswer> script;
        // Counts the first request too, so 2 means one retry. The refused row also scripts good
        // credentials as a second answer: a retry there would turn the call into a success and
        // show up in both the count and the error name.
        std::size_t attempts;
        const char* error;
    } cases[] = {
        {"throttled, then credentials", {{400, throttled, {}, false, false}, {200, credentialsBody, {}, false, false}}, 2, ""},
        {"refused", {{400, missing, {}, false, false}, {200, credentialsBody, {}, false, false}}, 1,
         "ResourceNotFoundException"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LocalServer server(c.script);
        credentials::IdentityClient client(config(server.url()));
        // Empty logins are enough here, because the server answers from its script whatever the
        // body holds.
        const auto outcome = client.getCredentialsForIdentity({"eu-west-1:1234", {}});
        server.stop();
        EXPECT_EQ(server.requests().size(), c.attempts);
        // A successful outcome has an empty error name, which lets the one comparison cover both
        // rows.
        EXPECT_EQ(outcome.error().name(), c.error);
    }
}

}  // namespace
