// Fuzz target: loading of the key given with -k, in every form it takes (PEM
// public key, PEM certificate, JWK, JWK set with the key chosen by kid), and a
// signature check under whatever loaded.
//
// Promises checked: a text that does not give an RSA key raises rsa_exception
// and nothing else, with a message of one non-empty line (it is shown to the
// user as one line); a key that loaded refuses a signature that is not one
// with signature_verification_exception; a text that is not JSON loads
// exactly when rs256 loads it as PEM; OpenSSL's error queue is left empty on
// every path, so that nothing leaks into a later check.
#include "fuzz_support.h"

#include "verify/decode.h"
#include "verify/exceptions.h"
#include "verify/jwk.h"
#include "verify/rs256.h"

#include <openssl/err.h>

#include <optional>

namespace {

// Checks a key that loaded; the key is none when loading refused the text.
void checkLoaded(const std::optional<jwt::algorithm::rs256>& key, const std::string& input) {
    FUZZ_CHECK(ERR_peek_error() == 0);
    if (!key) {
        return;
    }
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

// Loading refused the text: one plain line that says why.
void checkRefusal(const jwt::rsa_exception& e) {
    const std::string why = e.what();
    FUZZ_CHECK(!why.empty());
    FUZZ_CHECK(why.find('\n') == std::string::npos);
}

bool isJson(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && text[first] == '{';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);

    // PEM: the first line of a certificate is tried in front of the input too,
    // so that the certificate path sees every mutation the key path sees.
    std::optional<bool> pemLoads;
    for (const auto& text : {input, "-----BEGIN CERTIFICATE-----\n" + input}) {
        std::optional<jwt::algorithm::rs256> key;
        try {
            key.emplace(text);
            FUZZ_CHECK(!text.empty());
        } catch (const jwt::rsa_exception& e) {
            checkRefusal(e);
        }
        checkLoaded(key, input);
        if (!pemLoads) {
            pemLoads = key.has_value();
        }
    }

    // Every form, for a token without kid and one with the kid the seeds use;
    // the input also stands as the one entry of a key set.
    for (const std::optional<std::string>& kid : {std::optional<std::string>(), std::optional<std::string>("k1")}) {
        const std::string texts[] = {input, R"({"keys":[)" + input + "]}"};
        for (const auto& text : texts) {
            std::optional<jwt::algorithm::rs256> key;
            try {
                key.emplace(jwt::rs256_for_kid(text, kid));
            } catch (const jwt::rsa_exception& e) {
                checkRefusal(e);
            }
            checkLoaded(key, input);
            if (&text == &texts[0] && !isJson(input)) {
                FUZZ_CHECK(key.has_value() == *pemLoads);
            }
        }
    }
    return 0;
}
