/*
 * Checks what jwt::verifier accepts, the order of its checks, the message of each failure and the
 * times it prints. The header and signature come first, then the clock is read and the times are
 * judged, then the issuer, token_use and client_id. Most cases are rows of one table, run with
 * make_verifier's settings on a fixed clock that counts its readings, so a row can tell how far
 * verification got. The last tests use files::aws_utc_clock instead and look at what it writes to
 * standard error as well.
 */
#include "verify/verifier.h"

#include "files/utc_clock.h"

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
    // A pointer, because the clock is moved into the verifier and now() is const: the count has to
    // live with the test. It must not be null and must outlive the verifier.
    int* reads;
    system_clock::time_point now() const {
        ++*reads;
        return at;
    }
};

const std::string issuer = "https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_Pool1";
// A bare member without braces, to be put inside a payload. It reads issuer, and the table further
// down reads both; constants of one source file are initialised from top to bottom, so this order
// has to stay.
const std::string iss = R"("iss":")" + issuer + R"(")";
const std::string rs256_header = R"({"alg":"RS256","typ":"JWT"})";

// 2100-01-01 00:00:00 UTC, beyond 32-bit seconds.
constexpr std::int64_t y2100 = 4102444800;

// The outcome of `f` as text: "ok", a verification failure's message, or the
// kind of any other exception.
std::string outcome(const std::function<void()>& f) {
    // The order of the handlers matters: std::range_error is a std::runtime_error and would be
    // reported as one if the general handler came first. Exceptions outside these types, such as
    // std::invalid_argument from decode, are not caught and fail the test.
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
        return "range error";
    } catch (const std::runtime_error& e) {
        return std::string("runtime error: ") + e.what();
    }
}

// Set up as the verify action does; `client_id` stands for -c (empty: not given).
template <class Clock>
jwt::verifier<Clock> make_verifier(Clock clock, const std::string& client_id = "") {
    // A template so that the fixed clock and the real one get the same settings.
    // with_claim_when_present lets a token without token_use pass, while with_claim also demands
    // that the claim is there. The leeway of 60 seconds is for "iat" and "nbf"; "exp" gets none.
    jwt::verifier<Clock> v(std::move(clock));
    v.allow_algorithm(jwt::algorithm::rs256(token_maker::fixture("jwt_test_rsa_public.pem")))
        .with_issuer(issuer)
        .with_claim_when_present("token_use", jwt::claim(picojson::value("access")))
        .with_start_leeway(60);
    // With an empty client_id no such check is set up, so a token may then carry any client_id or
    // none.
    if (!client_id.empty()) {
        v.with_claim("client_id", jwt::claim(picojson::value(client_id)));
    }
    return v;
}

// One row of the table: a token's header and payload, the instant at which it is verified, and
// everything that should be seen from outside.
struct verify_case {
    const char* name;
    std::string header;
    std::string payload;
    // Seconds and nanoseconds are apart so that a row can sit right on an edge. An "iat" of
    // 4102444860 read at 4102444800 is exactly 60 s ahead and passes; read at 4102444799 s and
    // 999999999 ns it is 60.000000001 s ahead and is refused.
    std::int64_t now_seconds;
    std::int64_t now_nanoseconds;
    std::string outcome;
    // The whole text, not an extract. The times are printed even when they then fail the check, as
    // in IssuedNinetySecondsAhead. With "exp" missing or unreadable nothing is printed, not even
    // the "time: " line; with a bad "iat" the first two lines are already out. No row prints an
    // "nbf".
    std::string printed;  // standard output
    // 0 when the header already rules the token out, else 1: all time checks of a token use the
    // same reading, so they cannot disagree about the present.
    int clock_reads;
    // Last and with a default, so that the rows without -c can leave it out.
    std::string client_id = "";  // -c
};

// Without this, GoogleTest would show a failing row as the raw bytes of the struct.
void PrintTo(const verify_case& c, std::ostream* os) {
    *os << c.name;
}

// Also the message for a token that is not valid yet: an "iat" or "nbf" too far ahead gives the
// same text as a past "exp".
const std::string expired = "token verification failed: token expired";
const std::string time_y2100 = "time: 2100-01-01 00:00:00.000000000\n";
const std::string exp_y2100 = "exp: 2100-01-01 00:00:00.000000000\n";
// An expiry an hour after y2100, and what is printed for it at y2100.
const std::string exp_later = R"("exp":4102448400)";
const std::string printed_later = time_y2100 + "exp: 2100-01-01 01:00:00.000000000\n";
const std::string good = "{" + iss + "," + exp_later;  // a payload to close with "}" or more members

// Some rows have two faults on purpose, and the message shows which check comes first.
// ExpiredWithWrongIssuer must report the expiry, IdTokenOfAnotherPool the issuer, and
// IdTokenWithClientId the token_use. Changing the order of the checks in the verifier breaks these
// rows even though the token is still refused. A new row needs a name of its own, since that names
// the test.
const verify_case cases[] = {
    // The happy path, and the nanosecond edges of the time checks: no leeway
    // for "exp", 60 s for "iat" and "nbf".
    {"ExpiresAtNow", rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":4102441200}", y2100, 0, "ok",
     time_y2100 + exp_y2100 + "iat: 2099-12-31 23:00:00.000000000\n", 1},
    {"ExpiredOneNanosecondAgo", rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":4102441200}", y2100, 1,
     expired, "time: 2100-01-01 00:00:00.000000001\n" + exp_y2100, 1},
    {"IssuedThirtySecondsAhead", rs256_header, good + ",\"iat\":4102444830}", y2100, 0, "ok",
     printed_later + "iat: 2100-01-01 00:00:30.000000000\n", 1},
    {"IssuedNinetySecondsAhead", rs256_header, good + ",\"iat\":4102444890}", y2100, 0, expired,
     printed_later + "iat: 2100-01-01 00:01:30.000000000\n", 1},
    {"IssuedSixtySecondsAhead", rs256_header, good + ",\"iat\":4102444860}", y2100, 0, "ok",
     printed_later + "iat: 2100-01-01 00:01:00.000000000\n", 1},
    {"IssuedSixtySecondsAndOneNanosecondAhead", rs256_header, good + ",\"iat\":4102444860}", y2100 - 1, 999999999,
     expired,
     "time: 2099-12-31 23:59:59.999999999\nexp: 2100-01-01 01:00:00.000000000\niat: 2100-01-01 00:01:00.000000000\n",
     1},
    {"NotBeforeThirtySecondsAhead", rs256_header, good + ",\"nbf\":4102444830}", y2100, 0, "ok", printed_later, 1},
    {"NotBeforeNinetySecondsAhead", rs256_header, good + ",\"nbf\":4102444890}", y2100, 0, expired, printed_later, 1},
    {"NotBeforeSixtySecondsAndOneNanosecondAhead", rs256_header, good + ",\"nbf\":4102444860}", y2100 - 1, 999999999,
     expired, "time: 2099-12-31 23:59:59.999999999\nexp: 2100-01-01 01:00:00.000000000\n", 1},
    {"ExpiredBeforeTheEpoch", rs256_header, "{" + iss + ",\"exp\":-1}", 0, 0, expired,
     "time: 1970-01-01 00:00:00.000000000\nexp: 1969-12-31 23:59:59.000000000\n", 1},
    // A token without expiry would never expire: refused once the clock is read.
    {"NoExpiry", rs256_header, "{" + iss + ",\"iat\":0}", y2100, 0,
     "token verification failed: decoded_jwt is missing exp claim", "", 1},

    // The issuer, checked after the times.
    {"ExpiredWithWrongIssuer", rs256_header, R"({"iss":"https://elsewhere","exp":4102444799})", y2100, 0, expired,
     time_y2100 + "exp: 2099-12-31 23:59:59.000000000\n", 1},
    {"IssuerMissing", rs256_header, R"({"exp":4102444800})", y2100, 0,
     "token verification failed: decoded_jwt is missing iss claim", time_y2100 + exp_y2100, 1},
    {"IssuerNotAString", rs256_header, R"({"iss":42,)" + exp_later + "}", y2100, 0,
     "token verification failed: claim iss type mismatch", printed_later, 1},
    {"IssuerNull", rs256_header, R"({"iss":null,)" + exp_later + "}", y2100, 0,
     "token verification failed: claim iss type mismatch", printed_later, 1},
    {"IssuerTrailingSlash", rs256_header, R"({"iss":")" + issuer + R"(/",)" + exp_later + "}", y2100, 0,
     "token verification failed: claim iss does not match expected", printed_later, 1},
    {"IssuerOtherCase", rs256_header,
     R"({"iss":"https://cognito-idp.eu-west-1.amazonaws.com/eu-west-1_pool1",)" + exp_later + "}", y2100, 0,
     "token verification failed: claim iss does not match expected", printed_later, 1},

    // An access token: token_use "access" when present, client_id that of -c
    // when -c is given; checked after the issuer.
    {"TokenUseAccess", rs256_header, good + R"(,"token_use":"access"})", y2100, 0, "ok", printed_later, 1},
    {"TokenUseId", rs256_header, good + R"(,"token_use":"id"})", y2100, 0,
     "token verification failed: claim token_use does not match expected", printed_later, 1},
    {"TokenUseNotAString", rs256_header, good + R"(,"token_use":["access"]})", y2100, 0,
     "token verification failed: claim token_use type mismatch", printed_later, 1},
    {"IdTokenOfAnotherPool", rs256_header, R"({"iss":"https://elsewhere","token_use":"id",)" + exp_later + "}",
     y2100, 0, "token verification failed: claim iss does not match expected", printed_later, 1},
    {"ClientIdEqual", rs256_header, good + R"(,"token_use":"access","client_id":"client-1"})", y2100, 0, "ok",
     printed_later, 1, "client-1"},
    {"ClientIdDifferent", rs256_header, good + R"(,"client_id":"client-2"})", y2100, 0,
     "token verification failed: claim client_id does not match expected", printed_later, 1, "client-1"},
    {"ClientIdMissing", rs256_header, good + "}", y2100, 0,
     "token verification failed: decoded_jwt is missing client_id claim", printed_later, 1, "client-1"},
    {"IdTokenWithClientId", rs256_header, good + R"(,"token_use":"id","client_id":"client-2"})", y2100, 0,
     "token verification failed: claim token_use does not match expected", printed_later, 1, "client-1"},
    {"ClientIdDifferentWithoutDashC", rs256_header, good + R"(,"client_id":"client-2"})", y2100, 0, "ok",
     printed_later, 1},

    // The header: the algorithm and crit, before the signature and the clock.
    {"AlgLowerCase", R"({"alg":"rs256"})", good + "}", y2100, 0, "token verification failed: wrong algorithm", "", 0},
    {"AlgHmac", R"({"alg":"HS256"})", good + "}", y2100, 0, "token verification failed: wrong algorithm", "", 0},
    {"AlgNone", R"({"alg":"none"})", good + "}", y2100, 0, "token verification failed: wrong algorithm", "", 0},
    {"AlgMissing", R"({"typ":"JWT"})", good + "}", y2100, 0, "runtime error: claim not found", "", 0},
    {"AlgNotAString", R"({"alg":256})", good + "}", y2100, 0, "type error", "", 0},
    {"CritPresent", R"({"alg":"RS256","crit":["exp"]})", good + "}", y2100, 0,
     "token verification failed: header claim crit is not supported", "", 0},
    {"CritEmpty", R"({"alg":"RS256","crit":[]})", good + "}", y2100, 0,
     "token verification failed: header claim crit is not supported", "", 0},

    // Time claims that are not whole seconds: not verification failures, and
    // nothing printed for them.
    {"ExpText", rs256_header, "{" + iss + ",\"exp\":\"4102444800\"}", y2100, 0, "type error", "", 1},
    {"ExpFraction", rs256_header, "{" + iss + ",\"exp\":4102444800.5}", y2100, 0, "type error", "", 1},
    {"ExpNull", rs256_header, "{" + iss + ",\"exp\":null}", y2100, 0, "type error", "", 1},
    {"IatText", rs256_header, good + ",\"iat\":\"0\"}", y2100, 0, "type error", printed_later, 1},
    {"ExpBeyondTheClock", rs256_header, "{" + iss + ",\"exp\":9223372037}", y2100, 0, "range error", "", 1},
};

class VerifierTest : public testing::TestWithParam<verify_case> {};

TEST_P(VerifierTest, ChecksInOrderAndPrintsTheTimes) {
    const auto& c = GetParam();
    // Declared before the verifier, whose clock writes to it. Since it starts at 0 and counts from
    // the verifier's setup onwards, the rows expecting 0 also show that setting up does not read
    // the clock.
    int reads = 0;
    // The sum is in nanoseconds, so this compiles only where system_clock is at least that fine; a
    // coarser clock could not express the edge cases anyway.
    const auto now = system_clock::time_point(std::chrono::seconds(c.now_seconds) +
                                              std::chrono::nanoseconds(c.now_nanoseconds));
    const auto verifier = make_verifier(test_clock{now, &reads}, c.client_id);
    const auto token = jwt::decode(token_maker::token(c.header, c.payload));

    // Capturing starts only after the key is loaded and the token is made, so the text is that of
    // verify alone.
    stream_capture out(1);
    // outcome() swallows the expected exceptions, so the output and the clock count are checked
    // for refused tokens too.
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), c.outcome);
    EXPECT_EQ(out.text(), c.printed);
    EXPECT_EQ(reads, c.clock_reads);
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifierTest, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A token whose signature belongs to other contents.
std::string resigned_token(const std::string& payload) {
    // Both tokens are signed with the same key, so the borrowed signature is well formed and of
    // the right length, but over other contents. The payload passed in must differ from the one
    // below: RS256 signatures are deterministic, and equal contents would give a valid token. The
    // local name hides the payload constant good.
    const std::string good = token_maker::token(rs256_header, payload);
    const std::string other = token_maker::token(rs256_header, "{" + iss + ",\"exp\":1}");
    // The first piece stops before its last dot and the second starts with its own, so exactly one
    // dot joins them.
    return good.substr(0, good.rfind('.')) + other.substr(other.rfind('.'));
}

TEST(VerifierSignature, BadSignatureRaisesBeforeTheClockIsAsked) {
    int reads = 0;
    const auto verifier = make_verifier(test_clock{system_clock::time_point(std::chrono::seconds(y2100)), &reads});
    // Everything but the signature is in order, with "exp" equal to the clock's instant, so the
    // result would be "ok" if the signature were not checked.
    const auto token = jwt::decode(resigned_token("{" + iss + ",\"exp\":4102444800}"));
    stream_capture out(1);
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), "bad signature");
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(reads, 0);
}

// The real clock, with an offset file that does not exist.
class VerifierWithUtcClock : public testing::Test {
protected:
    const jwt::verifier<files::aws_utc_clock> verifier =
        make_verifier(files::aws_utc_clock(testing::TempDir() + "cogauth_verifier_no_offset_file"));
};

TEST_F(VerifierWithUtcClock, RejectedBeforeTheClockPrintsNothing) {
    // Neither payload has an "exp", so getting past the signature would show up as a message about
    // the missing claim. Empty standard error is a second proof that the clock was not asked, as
    // reading it writes a line there.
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
        stream_capture out(1);
        stream_capture err(2);
        EXPECT_EQ(outcome([&] { verifier.verify(token); }), c.outcome) << c.name;
        EXPECT_EQ(out.text(), "") << c.name;
        EXPECT_EQ(err.text(), "") << c.name;
    }
}

TEST_F(VerifierWithUtcClock, GoodTokenExpiringIn2100) {
    // Judged by the real time, so this test holds until the start of 2100. An "iat" of 0 is the
    // epoch itself and far in the past.
    const auto token = jwt::decode(token_maker::token(rs256_header, "{" + iss + ",\"exp\":4102444800,\"iat\":0}"));
    stream_capture out(1);
    stream_capture err(2);
    EXPECT_EQ(outcome([&] { verifier.verify(token); }), "ok");

    const std::string clock_line = "Time (CLOCK) is: ";
    const std::string e = err.text();
    // Leaves room for at least one digit and the line feed after the prefix, and stops the test
    // here if the text is too short for the checks below.
    ASSERT_GT(e.size(), clock_line.size() + 1) << e;
    EXPECT_EQ(e.substr(0, clock_line.size()), clock_line);
    // The first character after the prefix that is not a digit must be the last of all, which
    // rules out a sign, a fraction or a second line.
    EXPECT_EQ(e.find_first_not_of("0123456789", clock_line.size()), e.size() - 1) << e;
    EXPECT_EQ(e.back(), '\n');

    // "time: " and the current time (its digits vary), then the token's times.
    const std::string o = out.text();
    // A mask: # stands for any digit, every other character must match as it is.
    const std::string time_shape = "time: ####-##-## ##:##:##.#########\n";
    // Stops before the loop would index past the end of a shorter text.
    ASSERT_GE(o.size(), time_shape.size()) << o;
    for (std::size_t i = 0; i < time_shape.size(); ++i) {
        if (time_shape[i] == '#') {
            // The cast is needed because isdigit is undefined for negative values, which a plain
            // char can have.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(o[i]))) << o;
        } else {
            EXPECT_EQ(o[i], time_shape[i]) << o;
        }
    }
    // The rest is compared whole, so anything printed after the token's times fails the test.
    EXPECT_EQ(o.substr(time_shape.size()), exp_y2100 + "iat: 1970-01-01 00:00:00.000000000\n");
}

}  // namespace
