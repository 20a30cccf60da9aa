// The identity-pool service's bodies and answers.
#include "credentials/identity_wire.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cstdint>
#include <string>

namespace {

using awsjson::HttpAnswer;

// The key of the logins map: the user pool's issuer without its scheme. It holds dots, a slash and
// an underscore and has to come through as one plain JSON key.
const char* const provider = "cognito-idp.eu-west-1.amazonaws.com/eu-west-1_AbC";

// The bodies are parsed back rather than compared as text, so the order of the fields is free. The
// quote at the end of the second id shows that values are escaped: pasted in raw, it would break
// the JSON and the parse would report an error.
TEST(IdentityBodies, CarryTheIdAndTheLogins) {
    const credentials::Logins logins{{provider, "id.TOKEN.sig"}};
    picojson::value body;
    ASSERT_EQ(picojson::parse(body, credentials::getIdBody({"eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", logins})), "");
    EXPECT_EQ(body.get("IdentityPoolId").to_str(), "eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_EQ(body.get("Logins").get(provider).to_str(), "id.TOKEN.sig");
    ASSERT_EQ(picojson::parse(body, credentials::getCredentialsForIdentityBody({"eu-west-1:abc\"", logins})), "");
    EXPECT_EQ(body.get("IdentityId").to_str(), "eu-west-1:abc\"");
    EXPECT_EQ(body.get("Logins").get(provider).to_str(), "id.TOKEN.sig");
}

// Status 200 alone is not enough: the id has to be a non-empty string without control characters.
// In the fifth row the raw literal keeps \n as a JSON escape, so the line feed appears only once
// the body is parsed.
TEST(ParseGetId, TakesAWordAndRefusesTheRest) {
    const struct {
        const char* body;
        const char* identityId;  // empty: InvalidResponse
    } cases[] = {
        {R"({"IdentityId":"eu-west-1:1234"})", "eu-west-1:1234"},
        {R"({})", ""},
        {R"({"IdentityId":""})", ""},
        {R"({"IdentityId":7})", ""},
        {R"({"IdentityId":"eu-west-1:12\n34"})", ""},
        {"<html>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto outcome = credentials::parseGetId(HttpAnswer{200, "", c.body});
        EXPECT_EQ(outcome.isSuccess(), *c.identityId != '\0');
        // After a refusal the id is empty, so the row's empty string serves as the expected id and
        // as the mark of failure.
        EXPECT_EQ(outcome.result().identityId, c.identityId);
        EXPECT_EQ(outcome.error().name(), *c.identityId != '\0' ? "" : "InvalidResponse");
    }
}

// The wire calls the secret SecretKey, unlike the SecretAccessKey of the printed document, and the
// expiration arrives as a floating-point number that has to become whole seconds.
TEST(ParseGetCredentialsForIdentity, ReadsTheCredentials) {
    const auto outcome = credentials::parseGetCredentialsForIdentity(HttpAnswer{
        200, "",
        R"({"IdentityId":"eu-west-1:1234","Credentials":{"AccessKeyId":"ASIAEXAMPLE","SecretKey":"s3cr/t+K",)"
        R"("SessionToken":"IQoJb3JpZ2luX2VjE==","Expiration":1.797461674E9}})"});
    ASSERT_TRUE(outcome.isSuccess()) << outcome.error().message();
    const auto& got = outcome.result().credentials;
    EXPECT_EQ(got.accessKeyId, "ASIAEXAMPLE");
    EXPECT_EQ(got.secretKey, "s3cr/t+K");
    EXPECT_EQ(got.sessionToken, "IQoJb3JpZ2luX2VjE==");
    EXPECT_EQ(got.expiration, 1797461674);
}

TEST(ParseGetCredentialsForIdentity, RefusesWhatCannotBeUsed) {
    // Three usable values. Rows built on them differ in the expiration alone, so a refusal there
    // is owed to a missing, textual or negative expiration.
    const std::string keys = R"("AccessKeyId":"AK","SecretKey":"SK","SessionToken":"ST")";
    // The elements of a braced list in a range-for must share one type, so bare literals are
    // wrapped in std::string; the concatenated ones are strings already.
    for (const std::string& body : {
             std::string(R"({"IdentityId":"x"})"),
             std::string(R"({"Credentials":[]})"),
             R"({"Credentials":{)" + keys + "}}",
             R"({"Credentials":{)" + keys + R"(,"Expiration":"2026-01-01T00:00:00Z"}})",
             R"({"Credentials":{)" + keys + R"(,"Expiration":-1}})",
             std::string(R"({"Credentials":{"AccessKeyId":"AK","SecretKey":"S K","SessionToken":"ST","Expiration":1}})"),
             std::string(R"({"Credentials":{"AccessKeyId":"AK","SessionToken":"ST","Expiration":1}})"),
         }) {
        SCOPED_TRACE(body);
        const auto outcome = credentials::parseGetCredentialsForIdentity(HttpAnswer{200, "", body});
        EXPECT_FALSE(outcome.isSuccess());
        EXPECT_EQ(outcome.error().name(), "InvalidResponse");
    }
}

// A refusal from the service has to stay distinct from the InvalidResponse that an unusable body
// gets, and this one must not be retried.
TEST(ParseGetCredentialsForIdentity, ARefusalKeepsTheServicesName) {
    const auto outcome = credentials::parseGetCredentialsForIdentity(HttpAnswer{
        400, "", R"({"__type":"NotAuthorizedException","message":"Invalid login token. Issuer doesn't match"})"});
    EXPECT_EQ(outcome.error().name(), "NotAuthorizedException");
    EXPECT_EQ(outcome.error().responseCode(), 400);
    EXPECT_FALSE(outcome.error().retryable());
}

// Accepted are numbers from 0 to 253402300799, the last second of year 9999, with any fraction cut
// off: 1797461674.75 gives 1797461674. The sign has to be checked before the cut, since -0.5 would
// become 0 and pass. The upper limit has to be checked before it too, as converting 1E300 to a
// 64-bit integer is undefined in C++.
TEST(ExpirationSeconds, EveryFormOfAJsonNumber) {
    const struct {
        const char* json;
        bool ok;
        std::int64_t seconds;
    } cases[] = {
        {"1.797461674E9", true, 1797461674},
        {"1.797461674e+9", true, 1797461674},
        {"1797461674", true, 1797461674},
        {"1797461674.75", true, 1797461674},
        {"4.1E9", true, 4100000000},  // after 2038 and after 2100 alike
        {"0", true, 0},
        {"253402300799", true, 253402300799},
        {"253402300800", false, 0},
        {"1E300", false, 0},
        {"-1", false, 0},
        {"-0.5", false, 0},
        {"\"1797461674\"", false, 0},
        {"null", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        picojson::value value;
        ASSERT_EQ(picojson::parse(value, std::string(c.json)), "");
        // Starts at 0, the value the refused rows expect, so a refusal that left a converted
        // number behind would fail the row.
        std::int64_t seconds = 0;
        EXPECT_EQ(credentials::expirationSeconds(value, seconds), c.ok);
        EXPECT_EQ(seconds, c.seconds);
    }
}

}  // namespace
