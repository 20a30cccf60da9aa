// The credential_process document and its time.
#include "credentials/document.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cstdint>

namespace {

// The rows sit on the edges: the last second a signed 32-bit count can hold and the one after it,
// a leap day in a century year that has one (2000), and the last second whose year has four
// digits.
TEST(Iso8601Utc, SixtyFourBitSecondsOnEveryPlatform) {
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1797461674, "2026-12-16T22:54:34Z"},
        {2147483647, "2038-01-19T03:14:07Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
        {951825600, "2000-02-29T12:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(credentials::iso8601Utc(c.seconds), c.text) << c.seconds;
    }
}

TEST(CredentialDocument, TheFieldsTheSdksRead) {
    // The quote in the secret has to be escaped for the parse below to succeed, and the expiration
    // is one second past the 32-bit range.
    const credentials::Credentials given{"ASIAEXAMPLE", "s3cr\"t/K", "IQoJ+token==", 2147483648};
    const auto text = credentials::credentialDocument(given);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // With a start position of 0, rfind can match at the beginning alone, so this is a prefix
    // check.
    EXPECT_EQ(text.rfind("{\"Version\":1,", 0), 0u) << text;
    picojson::value document;
    ASSERT_EQ(picojson::parse(document, text), "");
    EXPECT_EQ(document.get("Version").get<std::int64_t>(), 1);
    EXPECT_EQ(document.get("AccessKeyId").to_str(), "ASIAEXAMPLE");
    EXPECT_EQ(document.get("SecretAccessKey").to_str(), "s3cr\"t/K");
    EXPECT_EQ(document.get("SessionToken").to_str(), "IQoJ+token==");
    EXPECT_EQ(document.get("Expiration").to_str(), "2038-01-19T03:14:08Z");
    // The exact count makes a sixth field fail, which the reads by name above would not notice.
    EXPECT_EQ(document.get<picojson::object>().size(), 5u);
}

// The seconds the service is ahead are subtracted: 1800000000 - 1200 shows 07:40 instead of 08:00.
// The result is held between 0 and 253402300799, so 600 - 1200 shows the epoch and 253402300000 +
// 1200 stays in year 9999.
TEST(CredentialDocument, ExpirationOnTheDevicesClock) {
    const struct {
        std::int64_t expiration;
        std::int64_t serviceAhead;
        const char* shown;
    } cases[] = {
        {1800000000, 0, "2027-01-15T08:00:00Z"},
        {1800000000, 1200, "2027-01-15T07:40:00Z"},
        {1800000000, -1200, "2027-01-15T08:20:00Z"},
        {600, 1200, "1970-01-01T00:00:00Z"},
        {253402300000, -1200, "9999-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        const credentials::Credentials given{"ASIAEXAMPLE", "secret", "token", c.expiration};
        picojson::value document;
        ASSERT_EQ(picojson::parse(document, credentials::credentialDocument(given, c.serviceAhead)), "");
        EXPECT_EQ(document.get("Expiration").to_str(), c.shown) << c.expiration << " " << c.serviceAhead;
    }
}

}  // namespace
