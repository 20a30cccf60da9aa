// The trade of the id token for credentials: pool ids, the provider name, and
// which calls are made with a stored identity id.
#include "credentials/exchange.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <string>
#include <vector>

#include "local_server.h"
#include "scoped_env.h"

namespace {

using support::CannedAnswer;
using support::LocalServer;

// Both pools are well formed and in one region, so a stored identity id that goes unused in the
// cases below is passed over because the whole pool id differs, not its region.
const char* const pool = "eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const char* const otherPool = "eu-west-1:99999999-4b5a-6978-8796-a5b4c3d2e1f0";

// The GUID is hex of either case in groups of 8-4-4-4-12. The row with a doubled hyphen still has
// 36 characters and four hyphens, so counting them is not enough: each has to be in its place.
TEST(IdentityPoolId, RegionColonGuid) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true},
        {"cn-north-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", true},
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {"eu-west-1:", false},
        {":0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {"eu/west:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false},
        {"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", false},
        {"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", false},
        {"eu-west-1:0f1e2d3c4b5a-6978-8796--a5b4c3d2e1f0", false},
        {"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credentials::isIdentityPoolId(c.text), c.ok) << c.text;
    }
    EXPECT_EQ(credentials::identityPoolRegion(pool), "eu-west-1");
}

// The pool id is passed without its region; the name puts the region back in front with an
// underscore, after the regional host and a slash.
TEST(UserPoolProvider, TheIssuerWithoutItsScheme) {
    EXPECT_EQ(credentials::userPoolProvider("eu-west-1", "AbC123"), "cognito-idp.eu-west-1.amazonaws.com/eu-west-1_AbC123");
    EXPECT_EQ(credentials::userPoolProvider("cn-north-1", "Xy"), "cognito-idp.cn-north-1.amazonaws.com.cn/cn-north-1_Xy");
}

// The id is pasted into the JSON unescaped, so it must hold no quote or backslash.
CannedAnswer identity(const char* id) {
    return {200, std::string(R"({"IdentityId":")") + id + "\"}", {}, false, false};
}
// The same instant as the 1.797461674E9 in keys(); the two have to change together, because the
// cases count their time from this one.
constexpr std::int64_t keysExpiration = 1797461674;
// This answer carries no IdentityId, so the identity a case expects to be kept can come only from
// GetId or from the stored one.
CannedAnswer keys() {
    return {200,
            R"({"Credentials":{"AccessKeyId":"ASIA1","SecretKey":"SK1","SessionToken":"ST1","Expiration":1.797461674E9}})",
            {}, false, false};
}
// The service's error name travels in __type; the cases expect it back unchanged from
// result.error.name().
CannedAnswer refused(const char* name) {
    return {400, std::string(R"({"__type":")") + name + R"(","message":"no"})", {}, false, false};
}
// Sent with the same status 400 as refused(), so the error name is what sets throttling apart from
// a refusal.
CannedAnswer throttled() {
    return {400, R"({"__type":"TooManyRequestsException","message":"slow down"})", {}, false, false};
}

// Each row scripts the server's answers in order and then compares three things: the calls made,
// the outcome, and the identity to keep. A refusal of the stored id leads to one GetId and one
// more try; a second refusal leaves no identity. Throttling repeats the call with the same id,
// three times in all, and keeps it. That row scripts a single answer for its three calls, so it
// counts on the server repeating the last one.
TEST(ExchangeLogin, CallsAndTheIdentityKept) {
    const credentials::StoredIdentity none;
    const credentials::StoredIdentity stored{pool, "eu-west-1:stored"};
    const credentials::StoredIdentity ofOtherPool{otherPool, "eu-west-1:other"};
    const struct {
        const char* label;
        credentials::StoredIdentity stored;
        std::vector<CannedAnswer> script;
        std::vector<std::string> calls;  // operation, with the IdentityId sent to GetCredentialsForIdentity
        const char* error;               // empty: credentials
        credentials::StoredIdentity kept;
        // Rows that leave this out run an hour before the keys expire. The last row sets it to the
        // expiration itself, so no second is left and the answer is refused, while the stored
        // identity stays.
        std::int64_t now = keysExpiration - 3600;
    } cases[] = {
        {"nothing stored", none, {identity("eu-west-1:new"), keys()}, {"GetId", "GetCredentialsForIdentity eu-west-1:new"}, "",
         {pool, "eu-west-1:new"}},
        {"stored id reused", stored, {keys()}, {"GetCredentialsForIdentity eu-west-1:stored"}, "", stored},
        {"id of another pool not used", ofOtherPool, {identity("eu-west-1:new"), keys()},
         {"GetId", "GetCredentialsForIdentity eu-west-1:new"}, "", {pool, "eu-west-1:new"}},
        {"stored id refused, fetched again once", stored,
         {refused("ResourceNotFoundException"), identity("eu-west-1:new"), keys()},
         {"GetCredentialsForIdentity eu-west-1:stored", "GetId", "GetCredentialsForIdentity eu-west-1:new"}, "",
         {pool, "eu-west-1:new"}},
        {"refused again after the new id", stored,
         {refused("NotAuthorizedException"), identity("eu-west-1:new"), refused("NotAuthorizedException")},
         {"GetCredentialsForIdentity eu-west-1:stored", "GetId", "GetCredentialsForIdentity eu-west-1:new"},
         "NotAuthorizedException", none},
        {"GetId refused", none, {refused("NotAuthorizedException")}, {"GetId"}, "NotAuthorizedException", none},
        {"GetId refused keeps another pool's id", ofOtherPool, {refused("ResourceNotFoundException")}, {"GetId"},
         "ResourceNotFoundException", ofOtherPool},
        {"throttled stored id is kept, not dropped", stored, {throttled()},
         {"GetCredentialsForIdentity eu-west-1:stored", "GetCredentialsForIdentity eu-west-1:stored",
          "GetCredentialsForIdentity eu-west-1:stored"},
         "TooManyRequestsException", stored},
        {"credentials that expire now are no answer", stored, {keys()},
         {"GetCredentialsForIdentity eu-west-1:stored"}, "InvalidResponse", stored, keysExpiration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        support::ScopedEnv env;
        // Keeps a proxy configured on the machine from taking the requests meant for the local
        // server. Both spellings are set, so it does not matter which one the HTTP client reads.
        env.set("no_proxy", "*");
        env.set("NO_PROXY", "*");
        LocalServer server(c.script);
        auto config = awsjson::budgetedConfiguration("eu-west-1", 8000);
        // Without the override the client would go to the region's public endpoint.
        config.endpointOverride = server.url();
        credentials::IdentityClient client(config);
        const auto result = credentials::exchangeLogin(client, pool, {{"provider", "id.TOKEN.sig"}}, c.stored, c.now);
        // Stopped before the requests are read, so the list is complete when it is compared.
        server.stop();

        std::vector<std::string> calls;
        for (const auto& request : server.requests()) {
            // Leaves the bare operation name, such as GetId. A header shorter than the prefix
            // makes substr throw, which fails the test.
            std::string call = request.header("X-Amz-Target").substr(std::string("AWSCognitoIdentityService.").size());
            picojson::value body;
            ASSERT_EQ(picojson::parse(body, request.body), "");
            if (call == "GetId") {
                EXPECT_EQ(body.get("IdentityPoolId").to_str(), pool);
            } else {
                // The id is added to the name so that the comparison tells a call with the stored
                // id from one with the new id.
                call += " " + body.get("IdentityId").to_str();
            }
            calls.push_back(call);
        }
        // Comparing the whole list checks the order and the number of calls too, so one extra
        // retry fails the row.
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(result.succeeded, *c.error == '\0');
        EXPECT_EQ(result.error.name(), c.error);
        // A failed exchange must leave no secret in the result, even in the last row, where the
        // server did send one.
        EXPECT_EQ(result.credentials.secretKey, result.succeeded ? "SK1" : "");
        // Checked after failures as well: a refused GetId still hands back another pool's identity
        // as it was.
        EXPECT_EQ(result.identity.identityPoolId, c.kept.identityPoolId);
        EXPECT_EQ(result.identity.identityId, c.kept.identityId);
    }
}

}  // namespace
