// Authenticator codes against RFC 6238's SHA-1 test vectors, and the base32
// secrets they are made from.
#include <gtest/gtest.h>

#include "signin/totp.h"

#include <chrono>

namespace {

// "12345678901234567890", the key of RFC 6238's SHA-1 vectors, in base32.
constexpr const char* rfcSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(Totp, Rfc6238Sha1Vectors) {
    // The RFC gives 8 digits; a 6-digit code is the last six of them.
    const struct {
        std::int64_t time;
        const char* code;
    } cases[] = {{59, "287082"},         {1111111109, "081804"}, {1111111111, "050471"},
                 {1234567890, "005924"}, {2000000000, "279037"}, {20000000000, "353130"}};
    std::string key;
    ASSERT_TRUE(oauth::decodeBase32(rfcSecret, key));
    ASSERT_EQ(key, "12345678901234567890");
    for (const auto& c : cases) {
        EXPECT_EQ(oauth::totpCode(key, oauth::totpStep(c.time)), c.code) << "at " << c.time;
    }
}

TEST(Totp, StepsAreThirtySecondsFromTheEpoch) {
    const struct {
        std::int64_t time;
        std::int64_t step;
    } cases[] = {{0, 0}, {29, 0}, {30, 1}, {59, 1}, {60, 2}, {-1, -1}, {-30, -1}, {-31, -2}, {20000000000, 666666666}};
    for (const auto& c : cases) {
        EXPECT_EQ(oauth::totpStep(c.time), c.step) << "at " << c.time;
    }
    // A time point is taken at its whole second, also below zero.
    using std::chrono::milliseconds;
    EXPECT_EQ(oauth::totpStep(std::chrono::system_clock::time_point(milliseconds(29999))), 0);
    EXPECT_EQ(oauth::totpStep(std::chrono::system_clock::time_point(milliseconds(-1))), -1);
}

TEST(Base32, AcceptsSpacesLowerCaseAndPadding) {
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"gezd gnbv gy3t qojq gezd gnbv gy3t qojq", "12345678901234567890"},
        {"MZXW6YTBOI======", "foobar"},
        {"MZXW6YTBOI", "foobar"},
        {"MY", "f"},
        {"MZXQ", "fo"},
        {"MZXW6", "foo"},
        {"MZXW6YQ=", "foob"},
        {"MZXW6YTB", "fooba"},
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_TRUE(oauth::decodeBase32(c.text, bytes)) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(Base32, RefusesWhatIsNotASecret) {
    const char* cases[] = {
        "",              // nothing
        "   ",           // spaces only
        "====",          // padding only
        "MZXW6YTB1",     // '1' is not a base32 digit
        "MZXW6YTB8",     // nor '8'
        "MZXW-6YTB",     // nor '-'
        "MZXW6YTB\t",    // a tab is not a space
        "M",             // 1, 3 or 6 digits make no whole byte
        "MZX",
        "MZXW6Y",
        "MY==MY",        // digits after padding
    };
    for (const char* text : cases) {
        std::string bytes = "left over";
        EXPECT_FALSE(oauth::decodeBase32(text, bytes)) << text;
        EXPECT_TRUE(bytes.empty()) << text;
    }
}

}  // namespace
