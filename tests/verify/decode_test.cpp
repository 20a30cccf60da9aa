/*
 * Checks how jwt::decode splits a compact token at its dots, decodes the parts and hands out
 * claims by type, and which texts it refuses with std::invalid_argument. The DecodedToken tests
 * share one way of building a signed token, whose payload carries a claim for each type and time
 * limit they probe. The Decode tests put their tokens together by hand from base64url pieces and
 * need no key. No signature is verified here.
 */
#include "verify/decode.h"
#include "verify/exceptions.h"

#include "token_maker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using jwt::json_type;
using token_maker::b64url;

const std::string header_json = R"({"alg":"RS256","typ":"JWT"})";
// 64 bits of nanoseconds reach 9223372036.854775807 s, so "far" is the last whole second a
// nanosecond clock can hold, and "beyond" and "before" are the nearest whole seconds outside its
// range. "exp10" is 1000 written with an exponent, and "huge" is too large for a 64-bit integer.
const std::string payload_json =
    R"({"iss":"issuer","exp":4102444800,"none":null,"yes":true,"half":1.5,"exp10":1e3,)"
    R"("huge":99999999999999999999,"list":[1],"obj":{},"far":9223372036,"past":-1,)"
    R"("beyond":9223372037,"before":-9223372037})";

class DecodedToken : public testing::Test {
protected:
    // Must stay declared before decoded: members are initialised in the order of declaration, and
    // decoded reads this one.
    const std::string token = token_maker::token(header_json, payload_json);
    const jwt::decoded_jwt decoded = jwt::decode(token);
};

TEST_F(DecodedToken, KeepsThePartsAsTheyStand) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    EXPECT_EQ(decoded.get_header_base64(), token.substr(0, first));
    EXPECT_EQ(decoded.get_payload_base64(), token.substr(first + 1, second - first - 1));
    // The signature is kept as raw bytes, unlike the other two parts, so it is encoded again
    // before it is compared with the token's text.
    EXPECT_EQ(b64url(decoded.get_signature()), token.substr(second + 1));
    EXPECT_EQ(decoded.get_signature().size(), 256u);  // a 2048-bit RSA signature
}

TEST_F(DecodedToken, ReadsClaimsWithTheirTypes) {
    EXPECT_TRUE(decoded.has_header_claim("typ"));
    EXPECT_FALSE(decoded.has_header_claim("iss"));
    EXPECT_EQ(decoded.get_header_claim("alg").as_string(), "RS256");

    const struct {
        const char* name;
        json_type type;
    } cases[] = {
        {"iss", json_type::string},   {"exp", json_type::integer}, {"none", json_type::null},
        {"yes", json_type::boolean},  {"half", json_type::number}, {"exp10", json_type::number},
        {"huge", json_type::number},  {"list", json_type::array},  {"obj", json_type::object},
    };
    for (const auto& c : cases) {
        // An assertion, because get_payload_claim throws for a claim that is not there, which
        // would end the loop without naming the case.
        ASSERT_TRUE(decoded.has_payload_claim(c.name)) << c.name;
        EXPECT_EQ(decoded.get_payload_claim(c.name).get_type(), c.type) << c.name;
    }
    EXPECT_EQ(decoded.get_payload_claim("iss").as_string(), "issuer");
    EXPECT_EQ(decoded.get_payload_claim("exp").as_integer(), 4102444800);
    EXPECT_TRUE(decoded.get_payload_claim("yes").to_json().get<bool>());
}

TEST_F(DecodedToken, ReadsTimeClaimsIn64Bits) {
    using std::chrono::seconds;
    // 4102444800 is past the 2147483647 of signed 32-bit seconds, and -1 lies before the epoch.
    const struct {
        const char* name;
        std::int64_t seconds;
    } cases[] = {{"exp", 4102444800}, {"far", 9223372036}, {"past", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(decoded.get_payload_claim(c.name).as_date().time_since_epoch(), seconds(c.seconds)) << c.name;
    }
}

TEST_F(DecodedToken, RefusesAClaimReadAsAnotherType) {
    // Nothing is converted on reading: 1e3 is not taken for the integer 1000, null not for time 0,
    // true not for 1.
    const struct {
        const char* name;
        std::function<void(const jwt::claim&)> read;
    } cases[] = {
        {"exp", [](const jwt::claim& c) { c.as_string(); }},
        {"iss", [](const jwt::claim& c) { c.as_integer(); }},
        {"half", [](const jwt::claim& c) { c.as_integer(); }},
        {"exp10", [](const jwt::claim& c) { c.as_date(); }},
        {"huge", [](const jwt::claim& c) { c.as_date(); }},
        {"none", [](const jwt::claim& c) { c.as_date(); }},
        {"yes", [](const jwt::claim& c) { c.as_integer(); }},
        {"list", [](const jwt::claim& c) { c.as_string(); }},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(c.read(decoded.get_payload_claim(c.name)), jwt::claim_type_exception) << c.name;
    }
}

TEST_F(DecodedToken, RefusesTimesBeyondTheClock) {
    // These claims are integers, so the type check passes; it is the conversion to clock ticks
    // that fails, hence another exception type than above.
    for (const char* name : {"beyond", "before"}) {
        EXPECT_THROW(decoded.get_payload_claim(name).as_date(), std::range_error) << name;
    }
}

TEST_F(DecodedToken, MissingClaimIsNotFound) {
    const std::function<void()> reads[] = {
        [&] { decoded.get_payload_claim("aud"); },
        [&] { decoded.get_header_claim("kid"); },
    };
    // The handlers are tried from the top, so the verification failure has to be caught before the
    // general std::runtime_error. An exception of another kind leaves the loop and fails the test.
    for (const auto& read : reads) {
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (const jwt::token_verification_exception&) {
            ADD_FAILURE() << "taken for a verification failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "claim not found");
        }
    }
}

TEST(Decode, RefusesMalformedTokens) {
    const std::string ok_header = b64url(header_json);
    const std::string ok_payload = b64url("{}");
    // With the object around it, this value makes 66 levels of nesting.
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    // Each token has one fault. Those ending in a dot have an empty signature, which the next test
    // shows to be accepted, so the refusal comes from the named part. "e30" is "{}" in base64url;
    // "e30=" adds padding, which is refused.
    const struct {
        const char* name;
        std::string token;
    } cases[] = {
        {"empty", ""},
        {"no dot", ok_header},
        {"one dot", ok_header + "." + ok_payload},
        {"header not base64url", "e30*." + ok_payload + "."},
        {"payload not base64url", ok_header + ".e30=."},
        {"signature not base64url", ok_header + "." + ok_payload + ".AAA+"},
        {"third dot", ok_header + "." + ok_payload + ".AAAA.AAAA"},
        {"header not JSON", b64url("{alg}") + "." + ok_payload + "."},
        {"header an array", b64url("[]") + "." + ok_payload + "."},
        {"payload empty", ok_header + ".."},
        {"payload a string", ok_header + "." + b64url("\"exp\"") + "."},
        {"payload nested too deep", ok_header + "." + b64url("{\"a\":" + deep + "}") + "."},
        {"trailing text", ok_header + "." + b64url("{} {}") + "."},
        {"number beyond a double", ok_header + "." + b64url("{\"exp\":1e999}") + "."},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(jwt::decode(c.token), std::invalid_argument) << c.name;
    }
}

TEST(Decode, AcceptsAnEmptySignature) {
    // The second dot is needed even with nothing after it: the same text without it is the "one
    // dot" case above.
    const auto decoded = jwt::decode(b64url(header_json) + "." + b64url("{}") + ".");
    EXPECT_TRUE(decoded.get_signature().empty());
    EXPECT_EQ(decoded.get_payload_base64(), "e30");
}

}  // namespace
