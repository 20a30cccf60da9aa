/*
 * Checks which step of verify() rejects a token, what it prints and how often it asks the clock.
 * The cases pin the order: the algorithm first, then the signature, then one reading of the clock,
 * the time claims and at last the issuer. Each case signs its own token with the test key, decodes
 * it, and runs verify() under a fixed clock with standard output captured. outcome() turns the
 * result into text, so that success and each kind of exception can stand in one table. The last
 * tests repeat some of this with the real clock, where the digits of the current time vary.
 */
#include "oauth/verifier.h"

#include "oauth/aws_utc_clock.h"

#include "stream_capture.h"
#include "token_maker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using std::chrono::system_clock;

// A clock fixed at one instant that counts how often it is asked.
struct test_clock {
    system_clock::time_point at;
    // The clock is handed over by value, so the count lives in the test and every copy adds to the
    // same one. The pointer also lets the const now() count. The int must outlive the verifier.
    int* reads;
    system_clock::time_point now() const {
        ++*reads;
        return at;
    }
};

const std::string issuer = "https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_Pool1";
// A bare member without braces, so that a case can put it between "{" and "}" and append further
// claims after a comma.
const std::string iss = R"("iss":")" + issuer + R"(")";
const std::string rs256_header = R"({"alg":"RS256","typ":"JWT"})";

// 2100-01-01 00:00:00 UTC, beyond 32-bit seconds.
constexpr std::int64_t y2100 = 4102444800;

// The outcome of `f` as text: "ok", a verification failure's message, or the
// kind of any other exception.
std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const jwt::token_verification_exception& e) {
        return e.what();
    } catch (const jwt::signature_verification_exception&) {
        return "bad signature";
    } catch (const jwt::claim_type_exception&) {
        return "type error";
    } catch (const std::range_error&) {
        // std::range_error derives from std::runtime_error, so its handler has to stand before the
        // general one. Otherwise ExpBeyondTheClock would come out as "runtime error: " and a
        // message.
        return "range error";
    } catch (const std::runtime_error& e) {
        return std::string("runtime error: ") + e.what();
    }
}

template <class Clock>
jwt::verifier<Clock> make_verifier(Clock clock) {
    jwt::verifier<Clock> v(std::move(clock));
    v.allow_algorithm(jwt::algorithm::rs256(token_maker::fixture("jwt_test_rsa_public.pem"))).with_issuer(issuer);
    return v;
}

struct verify_case {
    const char* name;
    std::string header;
    std::string payload;
    // The two parts are added to make the clock's instant: y2100 - 1 with 999999999 nanoseconds is
    // one nanosecond before 2100.
    std::int64_t now_seconds;
    std::int64_t now_nanoseconds;
    std::string outcome;
    std::string printed;  // standard output
    int clock_reads;
};

void PrintTo(const verify_case& c, std::ostream* os) {
    *os << c.name;
}

const std::string expired = "token verification failed: token expired";
const std::string time_y2100 = "time: 2100-01-01 00:00:00.000000000\n";
const std::string exp_y2100 = "exp: 2100-01-01 00:00:00.000000000\n";

// In the payloads 4102441200 is an hour before y2100 and 4102448400 an hour after it. The printed
// text shows how far a check got: the current time appears only with an exp claim, a failed exp
// leaves iat unprinted, and nbf prints nothing. A token too early by nbf or iat gets the same
// message as an expired one. In ExpBeyondTheClock, 9223372037 seconds is just more than a signed
// 64-bit count of nanoseconds can hold, which ends near 9223372036.85 seconds.
const verify_case cases[] = {
    // The happy path, and the nanosecond edges of the time checks.
    {"ExpiresAtNow", rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":4102441200}", y2100, 0, "ok",
     time_y2100 + exp_y2100 + "iat: 2099-12-31 23:00:00.000000000\n", 1},
    {"ExpiredOneNanosecondAgo", rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":4102441200}", y2100, 1,
     expired, "time: 2100-01-01 00:00:00.000000001\n" + exp_y2100, 1},
    {"IssuedOneNanosecondAhead", rs256_header, "{" + iss + ",\"exp\":4102448400,\"iat\":4102444800}", y2100 - 1,
     999999999, expired,
     "time: 2099-12-31 23:59:59.999999999\nexp: 2100-01-01 01:00:00.000000000\niat: 2100-01-01 00:00:00.000000000\n",
     1},
    {"NotBeforeOneNanosecondAhead", rs256_header, "{" + iss + ",\"nbf\":4102444800}", y2100 - 1, 999999999, expired,
     "", 1},
    {"NotBeforeNow", rs256_header, "{" + iss + ",\"nbf\":4102444800}", y2100, 0, "ok", "", 1},
    {"NoExpiryNeverExpires", rs256_header, "{" + iss + ",\"iat\":0}", y2100, 0, "ok",
     "iat: 1970-01-01 00:00:00.000000000\n", 1},
    {"ExpiredBeforeTheEpoch", rs256_header, "{" + iss + ",\"exp\":-1}", 0, 0, expired,
     "time: 1970-01-01 00:00:00.000000000\nexp: 1969-12-31 23:59:59.000000000\n", 1},

    // The issuer, checked last.
    {"ExpiredWithWrongIssuer", rs256_header, R"({"iss":"https://elsewhere","exp":4102444799})", y2100, 0, expired,
     time_y2100 + "exp: 2099-12-31 23:59:59.000000000\n", 1},
    {"IssuerMissing", rs256_header, R"({"exp":4102444800})", y2100, 0,
     "token verification failed: decoded_jwt is missing iss claim", time_y2100 + exp_y2100, 1},
    {"IssuerNotAString", rs256_header, R"({"iss":42})", y2100, 0, "token verification failed: claim iss type mismatch",
     "", 1},
    {"IssuerNull", rs256_header, R"({"iss":null})", y2100, 0, "token verification failed: claim iss type mismatch", "",
     1},
    {"IssuerTrailingSlash", rs256_header, R"({"iss":")" + issuer + R"(/"})", y2100, 0,
     "token verification failed: claim iss does not match expected", "", 1},
    {"IssuerOtherCase", rs256_header, R"({"iss":"https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_pool1"})", y2100,
     0, "token verification failed: claim iss does not match expected", "", 1},

    // The algorithm, before the signature and the clock.
    {"AlgLowerCase", R"({"alg":"rs256"})", "{" + iss + "}", y2100, 0, "token verification failed: wrong algorithm", "",
     0},
    {"AlgHmac", R"({"alg":"HS256"})", "{" + iss + "}", y2100, 0, "token verification failed: wrong algorithm", "", 0},
    {"AlgNone", R"({"alg":"none"})", "{" + iss + "}", y2100, 0, "token verification failed: wrong algorithm", "", 0},
    {"AlgMissing", R"({"typ":"JWT"})", "{" + iss + "}", y2100, 0, "runtime error: claim not found", "", 0},
    {"AlgNotAString", R"({"alg":256})", "{" + iss + "}", y2100, 0, "type error", "", 0},

    // Time claims that are not whole seconds: not verification failures, and
    // nothing printed.
    {"ExpText", rs256_header, "{" + iss + ",\"exp\":\"4102444800\"}", y2100, 0, "type error", "", 1},
    {"ExpFraction", rs256_header, "{" + iss + ",\"exp\":4102444800.5}", y2100, 0, "type error", "", 1},
    {"ExpNull", rs256_header, "{" + iss + ",\"exp\":null}", y2100, 0, "type error", "", 1},
    {"IatText", rs256_header, "{" + iss + ",\"iat\":\"0\"}", y2100, 0, "type error", "", 1},
    {"ExpBeyondTheClock", rs256_header, "{" + iss + ",\"exp\":9223372037}", y2100, 0, "range error", "", 1},
};

class VerifierTest : public testing::TestWithParam<verify_case> {};

TEST_P(VerifierTest, ChecksInOrderAndPrintsTheTimes) {
    const auto& c = GetParam();
    int reads = 0;
    const auto now = system_clock::time_point(std::chrono::seconds(c.now_seconds) +
                                              std::chrono::nanoseconds(c.now_nanoseconds));
    const auto verifier = make_verifier(test_clock{now, &reads});
    const auto token = jwt::decode(token_maker::token(c.header, c.payload));

    // The capture starts only after the token is made and decoded, so the text compared below is
    // what verify() itself printed.
    stream_capture out(std::cout);
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), c.outcome);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(reads, c.clock_reads);
}

// The case name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters and digits only, without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, VerifierTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A token whose signature belongs to other contents.
std::string resigned_token(const std::string& payload) {
    const std::string good = token_maker::token(rs256_header, payload);
    const std::string other = token_maker::token(rs256_header, "{" + iss + ",\"exp\":1}");
    // Cuts at the last dot: everything before it comes from the wanted token, the dot and
    // signature from the other. The signature is thus well formed and made with the right key, but
    // over a payload with "exp":1. Passing that very payload would give a valid token, as RS256
    // signatures are deterministic.
    return good.substr(0, good.rfind('.')) + other.substr(other.rfind('.'));
}

TEST(VerifierSignature, BadSignatureRaisesBeforeTheClockIsAsked) {
    int reads = 0;
    const auto verifier = make_verifier(test_clock{system_clock::time_point(std::chrono::seconds(y2100)), &reads});
    const auto token = jwt::decode(resigned_token("{" + iss + ",\"exp\":4102444800}"));
    stream_capture out(std::cout);
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), "bad signature");
    EXPECT_EQ(out.text(), "");
    // Zero readings show that the signature is checked before any time claim; the token itself
    // would still have been in date at this clock's instant.
    EXPECT_EQ(reads, 0);
}

// The real clock, with an offset file that does not exist.
class VerifierWithUtcClock : public testing::Test {
protected:
    const jwt::verifier<aws_utc_clock> verifier =
        make_verifier(aws_utc_clock(testing::TempDir() + "cogauth_verifier_no_offset_file"));
};

TEST_F(VerifierWithUtcClock, RejectedBeforeTheClockPrintsNothing) {
    const struct {
        const char* name;
        std::string token;
        std::string outcome;
    } cases[] = {
        {"bad signature", resigned_token("{" + iss + "}"), "bad signature"},
        {"wrong algorithm", token_maker::token(R"({"alg":"HS256"})", "{" + iss + "}"),
         "token verification failed: wrong algorithm"},
    };
    for (const auto& c : cases) {
        const auto token = jwt::decode(c.token);
        // Both streams are captured anew for each case. The real clock writes a line to standard
        // error when it is asked, as the next test shows, so an empty capture there means that it
        // was not reached.
        stream_capture out(std::cout);
        stream_capture err(std::cerr);
        EXPECT_EQ(outcome([&] { verifier.verify(token); }), c.outcome) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
        EXPECT_EQ(err.text(), "") << c.name;
    }
}

TEST_F(VerifierWithUtcClock, GoodTokenExpiringIn2100) {
    const auto token = jwt::decode(token_maker::token(rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":0}"));
    stream_capture out(std::cout);
    stream_capture err(std::cerr);
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), "ok");

    const std::string clock_line = "Time (CLOCK) is: ";
    const std::string e = err.text();
    // Demands at least one character between the prefix and the final newline. The search below
    // then starts right after the prefix, and finding its first non-digit at the last position
    // proves that only digits lie between.
    ASSERT_GT(e.size(), clock_line.size() + 1) << e;
    EXPECT_EQ(e.substr(0, clock_line.size()), clock_line);
    EXPECT_EQ(e.find_first_not_of("0123456789", clock_line.size()), e.size() - 1) << e;
    EXPECT_EQ(e.back(), '\n');

    // "time: " and the current time (its digits vary), then the token's times.
    const std::string o = out.text();
    // Each "#" stands for one digit and every other character for itself. The length is asserted
    // before the loop because the loop indexes the output by the position in this shape.
    const std::string time_shape = "time: ####-##-## ##:##:##.#########\n";
    ASSERT_GE(o.size(), time_shape.size()) << o;
    for (std::size_t i = 0; i < time_shape.size(); ++i) {
        if (time_shape[i] == '#') {
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(o[i]))) << o;
        } else {
            EXPECT_EQ(o[i], time_shape[i]) << o;
        }
    }
    // Whatever follows the varying first line must match exactly, so an additional line of output
    // fails here as well.
    EXPECT_EQ(o.substr(time_shape.size()), exp_y2100 + "iat: 1970-01-01 00:00:00.000000000\n");
}

}  // namespace
