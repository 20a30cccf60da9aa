/*
 * Checks the rs256 class by itself: which key texts its constructor accepts, and that verify
 * passes only the exact signed bytes with their exact signature. The signature tests are a table
 * run over one fixture, where each row names a key file and two functions that may alter the data
 * or the signature before the call. Refused keys and failed signatures must both leave OpenSSL's
 * error queue empty.
 */
#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/rs256.h"

#include "token_maker.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>

namespace {

using jwt::algorithm::rs256;
using token_maker::fixture;

TEST(Rs256, LoadsAnRsaPublicKeyOrCertificate) {
    for (const char* name : {"jwt_test_rsa_public.pem", "jwt_test_rsa_cert.pem"}) {
        EXPECT_EQ(rs256(fixture(name)).name(), "RS256") << name;
    }
}

TEST(Rs256, RefusesKeysItCannotUse) {
    const std::string pub = fixture("jwt_test_rsa_public.pem");
    // A well-formed key of the wrong kind (EC, or a private key) is refused on loading, not at the
    // first verify. One blank before a certificate is enough to have it refused.
    const struct {
        const char* name;
        std::string key;
    } cases[] = {
        {"empty", ""},
        {"not PEM", "not a key"},
        {"cut short", pub.substr(0, pub.size() / 2)},
        {"broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
        {"certificate after a blank", " " + fixture("jwt_test_rsa_cert.pem")},
        {"private key given as public", fixture("jwt_test_rsa_private.pem")},
        {"not RSA", fixture("jwt_test_ec_public.pem")},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(rs256(c.key), jwt::rsa_exception) << c.name;
        EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
    }
}

// The two functions are applied to the signed input and to the raw signature just before verify.
// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct signature_case {
    const char* name;
    const char* key;
    std::string (*data)(std::string);
    std::string (*signature)(std::string);
    bool good;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// signature_case.
void PrintTo(const signature_case& c, std::ostream* os) {
    *os << c.name;
}

std::string same(std::string s) { return s; }
// Needs a text that is not empty, as does drop_last: back() and pop_back() on an empty string are
// undefined.
std::string flip_last_bit(std::string s) {
    s.back() = static_cast<char>(s.back() ^ 1);
    return s;
}
std::string drop_last(std::string s) {
    s.pop_back();
    return s;
}
// The zero is added as a char, making 257 bytes of 256; the literal "\0" would add nothing.
std::string add_byte(std::string s) { return s + '\0'; }
std::string empty(std::string) { return ""; }

class Rs256Signature : public testing::TestWithParam<signature_case> {
protected:
    const jwt::decoded_jwt token =
        jwt::decode(token_maker::token(R"({"alg":"RS256"})", R"({"iss":"issuer","exp":4102444800})"));
    // Reads token, so it must be declared after it.
    const std::string input = token.get_header_base64() + "." + token.get_payload_base64();
};

TEST_P(Rs256Signature, VerifiesOnlyTheSignedInputUnderItsKey) {
    const auto& c = GetParam();
    const rs256 alg(fixture(c.key));
    if (c.good) {
        EXPECT_NO_THROW(alg.verify(c.data(input), c.signature(token.get_signature())));
    } else {
        EXPECT_THROW(alg.verify(c.data(input), c.signature(token.get_signature())),
                     jwt::signature_verification_exception);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

// The lambda at the end names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rs256Signature,
    testing::Values(signature_case{"PublicKey", "jwt_test_rsa_public.pem", same, same, true},
                    signature_case{"Certificate", "jwt_test_rsa_cert.pem", same, same, true},
                    signature_case{"KeyOfAnotherPair", "jwt_test_other_rsa_public.pem", same, same, false},
                    signature_case{"DataChanged", "jwt_test_rsa_public.pem", flip_last_bit, same, false},
                    signature_case{"SignatureBitFlipped", "jwt_test_rsa_public.pem", same, flip_last_bit, false},
                    signature_case{"SignatureShort", "jwt_test_rsa_public.pem", same, drop_last, false},
                    signature_case{"SignatureLong", "jwt_test_rsa_public.pem", same, add_byte, false},
                    signature_case{"SignatureEmpty", "jwt_test_rsa_public.pem", same, empty, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
