// RS256 (RSASSA-PKCS1-v1_5 with SHA-256) signature checking over OpenSSL 3.
//
// The key is loaded once, at construction: a text that starts with the PEM
// certificate line is an X.509 certificate whose public key is taken (its
// dates and issuer are not looked at), anything else must be a PEM public key
// (SubjectPublicKeyInfo); a key already loaded (from a JWK, see jwk.h) may be
// given instead. An empty text, one that does not load, a key that is not RSA
// or an RSA key of fewer than min_rsa_bits raises rsa_exception, whose message
// says what is wrong in words for a user. This layer only verifies. Nothing
// ever prompts for a password.
//
// verify() returns normally for a good signature and raises
// signature_verification_exception otherwise. The OpenSSL error queue is left
// empty on every failure. Copies share the loaded key, which is never changed.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>

namespace jwt::algorithm {

// RSA keys shorter than this are refused: signatures under them can be forged.
constexpr int min_rsa_bits = 2048;

class rs256 {
public:
    explicit rs256(const std::string& public_key);
    explicit rs256(std::shared_ptr<EVP_PKEY> public_key);

    std::string name() const { return "RS256"; }

    void verify(const std::string& data, const std::string& signature) const;

private:
    std::shared_ptr<EVP_PKEY> pkey_;
};

}  // namespace jwt::algorithm
