/*
 * Checks how jwt::rs256_for_kid turns a key text (PEM, certificate, JWK or JWK set) into an RS256
 * verifier, which key of a set it picks for a kid, and what it says when it refuses. The small
 * helpers wrap the members of the fixture keys in JSON; outcome() then loads the key, verifies a
 * freshly signed token with it and boils the result down to one string. That lets a table row
 * state its whole expectation as text. The last tests pin how kids are quoted and cut in those
 * messages.
 */
#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/jwk.h"

#include "token_maker.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <optional>
#include <string>

namespace {

using token_maker::fixture;
using token_maker::jwk_members;

// The key that signs token_maker's tokens, the other pair's key, and a key too short.
const std::string signer = jwk_members("jwt_test_rsa_public.pem");
// Long enough to load but not the signing key, so "wrong key" in a row proves that this one was
// picked.
const std::string other = jwk_members("jwt_test_other_rsa_public.pem");
// Refused for its size while loading, so rows with it never get as far as a signature.
const std::string short_key = jwk_members("jwt_test_rsa1024_public.pem");

// Takes the members without braces. The comma is added only with extra members, since a trailing
// one would be invalid JSON.
std::string jwk(const std::string& members, const std::string& extra = "") {
    return "{" + members + (extra.empty() ? "" : "," + extra) + "}";
}

// The kid goes into the JSON unescaped, so it must hold no quote, backslash or control character.
std::string with_kid(const std::string& members, const std::string& kid) {
    return jwk(members, R"("kid":")" + kid + R"(")");
}

// Takes the entries already joined with commas; an empty text gives a set of no keys.
std::string key_set(const std::string& keys) {
    return R"({"keys":[)" + keys + "]}";
}

// "ok" when the key text gives a key under which a token of the signing pair
// verifies, "wrong key" when it gives another key, else the refusal's message.
std::string outcome(const std::string& key_text, const std::optional<std::string>& kid) {
    // The token's own header has no kid: the kid is passed separately, so a row can pair any kid
    // with any key text.
    const auto token = jwt::decode(token_maker::token(R"({"alg":"RS256"})", R"({"iss":"issuer"})"));
    try {
        // Loading and verifying share one try block, and the exception type tells them apart:
        // rsa_exception means the key was refused, signature_verification_exception that it loaded
        // but does not fit. Any other exception reaches GoogleTest and fails the test.
        const auto alg = jwt::rs256_for_kid(key_text, kid);
        alg.verify(token.get_header_base64() + "." + token.get_payload_base64(), token.get_signature());
        return "ok";
    } catch (const jwt::signature_verification_exception&) {
        return "wrong key";
    } catch (const jwt::rsa_exception& e) {
        return e.what();
    }
}

TEST(KeyText, EveryFormGivesTheKeyOrSaysWhatIsWrong) {
    // 102 levels of nesting, counting the object and the "keys" array.
    const std::string deep = R"({"keys":[)" + std::string(100, '[') + std::string(100, ']') + "]}";
    const std::optional<std::string> none;
    // The rows that replace e cut the signer's members at the text ,"e" and append their own,
    // which needs e to come after n in what jwk_members returns. The exponents decode as AQ = 1,
    // AQAA = 65536 (even), Aw = 3 and AQAB = 65537. With e of 3 the key loads, but the signature
    // does not fit it. Keys without a kid are left out of the list of kids, as in "set without the
    // kid", where the third key goes unmentioned.
    const struct {
        const char* name;
        std::string text;
        std::optional<std::string> kid;
        std::string outcome;
    } cases[] = {
        // PEM and certificates, as before; the token's kid plays no part.
        {"PEM public key", fixture("jwt_test_rsa_public.pem"), "k1", "ok"},
        {"certificate", fixture("jwt_test_rsa_cert.pem"), none, "ok"},
        {"PEM of a 1024-bit key", fixture("jwt_test_rsa1024_public.pem"), none,
         "the RSA key has 1024 bits; at least 2048 are needed"},

        // A single JWK: its own kid is not compared.
        {"JWK", jwk(signer), none, "ok"},
        {"JWK as published", jwk(signer, R"("alg":"RS256","use":"sig","kid":"k1")"), "another", "ok"},
        {"JWK after blanks", "\n  " + jwk(signer), none, "ok"},
        {"JWK of the other pair", jwk(other), none, "wrong key"},
        {"kty EC", R"({"kty":"EC","crv":"P-256","x":"AAAA","y":"AAAA"})", none,
         R"(the JWK is not an RSA key (its kty is "EC"))"},
        {"kty null", R"({"kty":null,"n":"AQAB","e":"AQAB"})", none, "the JWK is not an RSA key (its kty is null)"},
        {"alg RS512", jwk(signer, R"("alg":"RS512")"), none, R"(the JWK is for alg "RS512", not RS256)"},
        {"use enc", jwk(signer, R"("use":"enc")"), none, R"(the JWK is for use "enc", not sig)"},
        {"n with bad base64url", R"({"kty":"RSA","n":"ab+/","e":"AQAB"})", none,
         "the JWK has an n that is not base64url"},
        {"n padded", R"({"kty":"RSA","n":"AQ==","e":"AQAB"})", none, "the JWK has an n that is not base64url"},
        {"n a number", R"({"kty":"RSA","n":65537,"e":"AQAB"})", none, "the JWK has an n that is not a base64url text"},
        {"e of zero length", jwk(signer.substr(0, signer.find(R"(,"e")")) + R"(,"e":"")"), none,
         "the JWK has an empty e"},
        {"e missing", R"({"kty":"RSA","n":"AQAB"})", none, "the JWK has no e"},
        {"1024-bit JWK", jwk(short_key), none, "the RSA key has 1024 bits; at least 2048 are needed"},
        {"e of 1", jwk(signer.substr(0, signer.find(R"(,"e")")) + R"(,"e":"AQ")"), none,
         "the RSA key's public exponent is 1; it must be odd and at least 3"},
        {"e even", jwk(signer.substr(0, signer.find(R"(,"e")")) + R"(,"e":"AQAA")"), none,
         "the RSA key's public exponent is even; it must be odd and at least 3"},
        {"e of 3 loads", jwk(signer.substr(0, signer.find(R"(,"e")")) + R"(,"e":"Aw")"), none, "wrong key"},

        // A JWK set: the key whose kid is the token's.
        {"set, right kid first", key_set(with_kid(signer, "k1") + "," + with_kid(other, "k2")), "k1", "ok"},
        {"set, right kid last", key_set(with_kid(other, "k2") + "," + with_kid(signer, "k1")), "k1", "ok"},
        {"set, kid of the other key", key_set(with_kid(other, "k2") + "," + with_kid(signer, "k1")), "k2",
         "wrong key"},
        {"set without the kid", key_set(with_kid(other, "k2") + "," + with_kid(signer, "k3") + "," + jwk(signer)), "k1",
         R"(no key in the JWK set has the token's kid "k1" (the set's kids: "k2", "k3"))"},
        {"set whose keys have no kid", key_set(jwk(signer)), "k1",
         R"(no key in the JWK set has the token's kid "k1" (no key of the set has a kid))"},
        {"kid with a line feed", key_set(with_kid(other, "k2")), "k1\nDEBUG - forged",
         R"(no key in the JWK set has the token's kid "k1\x0ADEBUG - forged" (the set's kids: "k2"))"},
        {"the kid's key is EC", key_set(R"({"kid":"k1","kty":"EC"},)" + with_kid(signer, "k2")), "k1",
         R"(the JWK with kid "k1" is not an RSA key (its kty is "EC"))"},
        {"the kid's key is for RS512", key_set(jwk(signer, R"("kid":"k1","alg":"RS512")")), "k1",
         R"(the JWK with kid "k1" is for alg "RS512", not RS256)"},
        {"entries that are not keys are passed over", key_set(R"(1,"k1",[],{"kid":7},)" + with_kid(signer, "k1")), "k1",
         "ok"},

        // A token without kid: the set's only RSA key.
        {"no kid, one-key set", key_set(with_kid(signer, "k1")), none, "ok"},
        {"no kid, one RSA key beside an EC key", key_set(R"({"kid":"e1","kty":"EC"},)" + with_kid(signer, "k1")), none,
         "ok"},
        {"no kid, two-key set", key_set(with_kid(signer, "k1") + "," + with_kid(other, "k2")), none,
         "the token names no kid, and the JWK set holds 2 RSA keys: give the key to use on its own"},
        {"set of 0 keys, no kid", key_set(""), none,
         "the token names no kid, and the JWK set holds no RSA key: give the key to use on its own"},
        {"set of 0 keys", key_set(""), "k1", R"(no key in the JWK set has the token's kid "k1" (the set holds no keys))"},

        // JSON that is no key.
        {"keys not an array", R"({"keys":{"kid":"k1"}})", "k1", R"(the JWK set's "keys" is not an array)"},
        {"neither kty nor keys", R"({"n":"AQAB"})", none,
         R"(the key text is JSON but neither a JWK (no "kty") nor a JWK set (no "keys"))"},
        {"JSON cut short", R"({"kty":"RSA",)", none, "the key text is not a JWK or a JWK set: not valid JSON"},
        {"JSON nested past the limit", deep, "k1", "the key text is not a JWK or a JWK set: JSON nested too deeply"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.text, c.kid), c.outcome) << c.name;
        // OpenSSL queues its errors per thread, and peeking does not remove them, so an error left
        // by one row would fail the later rows too. The successful rows are held to this as well.
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }
}

TEST(KeyText, QuotesWhatItShows) {
    EXPECT_EQ(jwt::quoted("k1"), R"("k1")");
    // Escaping works byte by byte: the two UTF-8 bytes of one accented letter come out as two \x
    // escapes with capital digits.
    EXPECT_EQ(jwt::quoted("a\"b\\c\x7f\xc3\xa9"), R"("a\"b\\c\x7F\xC3\xA9")");
    // 64 characters are still shown whole. From 65 on the text is cut, and the dots stand outside
    // the closing quote so that they cannot be taken for part of the kid.
    EXPECT_EQ(jwt::quoted(std::string(64, 'k')), "\"" + std::string(64, 'k') + "\"");
    EXPECT_EQ(jwt::quoted(std::string(65, 'k')), "\"" + std::string(64, 'k') + "\"...");
}

TEST(KeyText, ListsAtMostEightKids) {
    std::string keys;
    // Ten keys, k0 to k9, of which eight are listed and two only counted. No kid matches "x", so
    // it does not matter that they all hold the same key.
    for (int i = 0; i < 10; ++i) {
        keys += (i == 0 ? "" : ",") + with_kid(other, "k" + std::to_string(i));
    }
    EXPECT_EQ(outcome(key_set(keys), "x"),
              R"(no key in the JWK set has the token's kid "x" (the set's kids: "k0", "k1", "k2", "k3", "k4", "k5", )"
              R"("k6", "k7" and 2 more))");
}

}  // namespace
