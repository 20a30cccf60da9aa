// Credentials kept in the token file between runs: which may be handed out.
#include "credentials/kept.h"

#include "credentials/document.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The same pool is stored by keptFor and asked for by the tests, so a mismatch arises only where a
// case changes the stored one.
const std::string pool = "eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr std::int64_t now = 1797461674;

// Builds the stored state through credentials::keep, as a run would, so the expiration goes
// through its text form before usableKept reads it. The pool id is set here separately. A negative
// argument gives credentials that have already expired.
files::AuthResult keptFor(std::int64_t secondsLeft) {
    files::AuthResult stored;
    stored.identityPoolId = pool;
    credentials::Credentials fetched;
    fetched.accessKeyId = "ASIAEXAMPLE";
    fetched.secretKey = "se/cr+et=";
    fetched.sessionToken = "IQoJ+/tok==";
    fetched.expiration = now + secondsLeft;
    credentials::keep(stored, fetched);
    return stored;
}

// The limit is strict: 1201 seconds left are handed out, exactly 1200 are not.
TEST(KeptCredentials, HandedOutOnlyWhileMoreThanTwentyMinutesAreLeft) {
    // seconds left, handed out
    const struct {
        std::int64_t left;
        bool usable;
    } cases[] = {{3600, true}, {20 * 60 + 1, true}, {20 * 60, false}, {19 * 60, false}, {0, false}, {-60, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        credentials::Credentials out;
        EXPECT_EQ(credentials::usableKept(keptFor(c.left), pool, now, out), c.usable);
        if (c.usable) {
            EXPECT_EQ(out.accessKeyId, "ASIAEXAMPLE");
            EXPECT_EQ(out.secretKey, "se/cr+et=");
            EXPECT_EQ(out.sessionToken, "IQoJ+/tok==");
            EXPECT_EQ(out.expiration, now + c.left);
        }
    }
}

// Each row starts from credentials with an hour left, which the test above shows to be usable, and
// spoils one thing, so that one thing is the cause of the refusal. The expiration "1797465274" is
// even the right instant, now + 3600, but written as a count of seconds.
TEST(KeptCredentials, AnotherPoolsOrMalformedOnesAreNotHandedOut) {
    const struct {
        const char* name;
        void (*spoil)(files::AuthResult&);
    } cases[] = {
        {"another identity pool", [](files::AuthResult& s) { s.identityPoolId = "eu-west-1:other"; }},
        {"none kept", [](files::AuthResult& s) { s.dropCredentials(); }},
        {"no session token", [](files::AuthResult& s) { s.sessionToken.clear(); }},
        {"expiration in another form", [](files::AuthResult& s) { s.expiration = "1797465274"; }},
        {"a day that does not exist", [](files::AuthResult& s) { s.expiration = "2026-02-30T10:00:00Z"; }},
        {"a key id with a control character", [](files::AuthResult& s) { s.accessKeyId = "ASIA\x1b"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = keptFor(3600);
        c.spoil(stored);
        credentials::Credentials out;
        EXPECT_FALSE(credentials::usableKept(stored, pool, now, out));
        // A refusal must not leave a half-filled result: the secret stays empty even when another
        // field was the bad one.
        EXPECT_EQ(out.secretKey, "");
    }
}

TEST(KeptCredentials, TheExpirationTextReadsBackToItsSeconds) {
    for (const std::int64_t seconds : {std::int64_t{0}, std::int64_t{951782400}, now, std::int64_t{4102444799}}) {
        // Starts at a value no row expects; with 0, the epoch row would pass even if nothing were
        // written.
        std::int64_t read = -1;
        ASSERT_TRUE(credentials::parseIso8601Utc(credentials::iso8601Utc(seconds), read)) << seconds;
        EXPECT_EQ(read, seconds);
    }
    std::int64_t read = 0;
    for (const char* text : {"", "2026-12-17T10:00:00", "2026-12-17 10:00:00Z", "2026-13-01T00:00:00Z",
                             "2026-12-17T24:00:00Z", "+026-12-17T10:00:00Z"}) {
        // Refused in turn: empty text, no Z, a space for the T, month 13, hour 24, and a sign
        // where a digit belongs, which a lenient number parser would take as year 26.
        EXPECT_FALSE(credentials::parseIso8601Utc(text, read)) << text;
    }
}

}  // namespace
