// The client's side of SRP sign-in and the SECRET_HASH, against values that
// other implementations computed.
#include <gtest/gtest.h>

#include "signin/secret.h"
#include "signin/exception.h"
#include "signin/srp.h"

#include <chrono>
#include <initializer_list>
#include <string>

namespace {

base::SecretBignum hexNumber(const std::string& hex) {
    BIGNUM* raw = nullptr;
    EXPECT_EQ(BN_hex2bn(&raw, hex.c_str()), static_cast<int>(hex.size()));
    return base::SecretBignum(raw);
}

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

TEST(SrpPad, BoundaryValues) {
    const struct {
        const char* value;
        const char* padded;
    } cases[] = {
        {"0", "00"},         {"1", "01"},       {"7f", "7f"},           {"80", "0080"},
        {"abc", "0abc"},     {"8ab", "08ab"},   {"fff", "0fff"},        {"ffff", "00ffff"},
        {"1234", "1234"},    {"800000", "00800000"}, {"7fffff", "7fffff"},
    };
    for (const auto& c : cases) {
        const auto n = hexNumber(c.value);
        EXPECT_EQ(oauth::srpPad(n.get()), c.padded) << c.value;
        EXPECT_EQ(oauth::srpPadBytes(n.get()).size(), std::string(c.padded).size() / 2) << c.value;
    }
}

TEST(SrpTimestamp, EnglishNamesDayWithoutLeadingZero) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // Expected texts from Python's datetime (strftime with the day unpadded).
    const struct {
        long long epochSeconds;
        const char* text;
    } cases[] = {
        {1772528707, "Tue Mar 3 09:05:07 UTC 2026"},   // single-digit day
        {1798761600, "Fri Jan 1 00:00:00 UTC 2027"},   // midnight, new year
        {1798761599, "Thu Dec 31 23:59:59 UTC 2026"},  // the second before
        {2214129600, "Wed Feb 29 12:00:00 UTC 2040"},  // leap day after 2038
    };
    for (const auto& c : cases) {
        const system_clock::time_point t{seconds(c.epochSeconds)};
        EXPECT_EQ(oauth::srpTimestamp(t), c.text);
        // A fraction of a second is cut, not rounded.
        EXPECT_EQ(oauth::srpTimestamp(t + std::chrono::milliseconds(999)), c.text);
    }
}

// Computed with amazon-cognito-identity-js 6.3.21 (AuthenticationHelper with
// smallAValue set to a, pool "AbCdEf123"; getPasswordAuthenticationKey, then
// HMAC-SHA256 over pool name, user id, secret block and timestamp with node's
// crypto), see the end-to-end tests' SRP peer for the same client live.
TEST(SrpClient, SignatureMatchesAnIndependentClient) {
    const auto a = hexNumber(repeat("a1", 64));
    const oauth::SrpClient client(a.get());
    EXPECT_EQ(client.publicA().substr(0, 32), "23df1c17eaa36cfdbeff857cda3a87ba");
    EXPECT_EQ(client.publicA().size(), 768u);

    const oauth::SrpChallenge challenge{repeat("f0", 16), repeat("c3", 384), "c2VjcmV0LWJsb2NrLWJ5dGVz",
                                        "device-0001"};
    EXPECT_EQ(client.signature("AbCdEf123", challenge, "Pa55-word!q7Zr", "Sun Mar 3 09:05:07 UTC 2026"),
              "WUYDuoppiEmwrNh0YReQLkr4T1ltRWYiMcuhcBTUKc0=");
    // Another password, timestamp or secret block gives another signature.
    EXPECT_NE(client.signature("AbCdEf123", challenge, "Pa55-word!q7Zs", "Sun Mar 3 09:05:07 UTC 2026"),
              "WUYDuoppiEmwrNh0YReQLkr4T1ltRWYiMcuhcBTUKc0=");
    EXPECT_NE(client.signature("AbCdEf123", challenge, "Pa55-word!q7Zr", "Sun Mar 3 09:05:08 UTC 2026"),
              "WUYDuoppiEmwrNh0YReQLkr4T1ltRWYiMcuhcBTUKc0=");
}

TEST(SrpClient, FreshClientsHaveDifferentPublicValues) {
    const oauth::SrpClient one;
    const oauth::SrpClient two;
    EXPECT_NE(one.publicA(), two.publicA());
    EXPECT_EQ(one.publicA().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SrpClient, RefusesBadServerValuesBeforeAnswering) {
    const auto a = hexNumber(repeat("a1", 64));
    const oauth::SrpClient client(a.get());
    auto n = base::SecretBignum(BN_get_rfc3526_prime_3072(nullptr));
    const auto one = hexNumber("1");
    auto twoN = hexNumber("0");
    BN_lshift1(twoN.get(), n.get());
    const auto zero = hexNumber("0");

    for (const BIGNUM* b : std::initializer_list<const BIGNUM*>{zero.get(), n.get(), twoN.get()}) {
        EXPECT_THROW(client.sessionKey(b, one.get(), one.get()), oauth::Exception);
    }
    try {
        client.sessionKey(one.get(), zero.get(), one.get());
        FAIL() << "u = 0 was taken";
    } catch (const oauth::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("u is 0"), std::string::npos) << e.what();
    }
    EXPECT_EQ(client.sessionKey(one.get(), one.get(), one.get()).size(), 16u);

    // B as it arrives on the wire: 0 mod N, not hex, or a secret block that is
    // not Base64.
    const std::string nHex = [&] {
        char* hex = BN_bn2hex(n.get());
        std::string text(hex);
        OPENSSL_free(hex);
        return text;
    }();
    for (const oauth::SrpChallenge& bad : {
             oauth::SrpChallenge{"f0", nHex, "c2VjcmV0", "u"},
             oauth::SrpChallenge{"f0", "00", "c2VjcmV0", "u"},
             oauth::SrpChallenge{"f0", "-5", "c2VjcmV0", "u"},
             oauth::SrpChallenge{"f0", "12 34", "c2VjcmV0", "u"},
             oauth::SrpChallenge{"", "1234", "c2VjcmV0", "u"},
             oauth::SrpChallenge{"f0", "1234", "not base64!", "u"},
             oauth::SrpChallenge{"f0", "1234", "", "u"},
         }) {
        EXPECT_THROW(client.signature("Pool", bad, "pw", "ts"), oauth::Exception) << bad.serverBHex;
    }
}

}  // namespace
