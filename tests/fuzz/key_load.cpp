// Fuzz target: loading of the public key given with -k, as a PEM public key
// or as a PEM certificate, and a signature check under whatever loaded.
//
// Promises checked: a text that does not give an RSA key raises rsa_exception
// and nothing else; a key that loaded refuses a signature that is not one
// with signature_verification_exception; OpenSSL's error queue is left empty
// on every path, so that nothing leaks into a later check.
#include "fuzz_support.h"

#include "jwt/jwt.h"

#include <openssl/err.h>

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first line of a certificate is tried in front of the input too, so
    // that the certificate path sees every mutation the key path sees.
    const std::string input = fuzz::text(data, size);
    const std::string texts[] = {input, "-----BEGIN CERTIFICATE-----\n" + input};
    for (const auto& text : texts) {
        std::optional<jwt::algorithm::rs256> key;
        try {
            key.emplace(text);
        } catch (const jwt::rsa_exception&) {
            FUZZ_CHECK(ERR_peek_error() == 0);
            continue;
        }
        FUZZ_CHECK(!text.empty());
        FUZZ_CHECK(ERR_peek_error() == 0);
        FUZZ_CHECK(key->name() == "RS256");
        for (const std::string& signature : {std::string(), std::string(256, '\0'), input}) {
            try {
                key->verify("header.payload", signature);
                FUZZ_CHECK(!"a made-up signature verified");
            } catch (const jwt::signature_verification_exception&) {
                FUZZ_CHECK(ERR_peek_error() == 0);
            }
        }
    }
    return 0;
}
