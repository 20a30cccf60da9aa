/*
 * Builds RS256 tokens and JWK members from PEM fixtures, with OpenSSL handling the keys and a
 * local encoder producing the base64url text. token() encodes header and payload, has sign() sign
 * the joined text and appends the encoded signature, while jwk_members() passes the public key's
 * numbers through the same encoder. A fixture that cannot be opened, a key that does not load or a
 * failed signature throws std::runtime_error.
 */
#include "token_maker.h"

#include "base/openssl_owners.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace token_maker {

using base::Bio;
using base::EvpMdCtx;
using base::EvpPkey;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(COGAUTH_TEST_DATA) + "/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing test fixture " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string b64url(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep bytes above 0x7F from sign-extending over their neighbours. Three bytes
        // make 24 bits, cut into four 6-bit indexes: "foo" gives "Zm9v".
        const unsigned long v = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18 & 63], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63], alphabet[v & 63]};
    }
    // One left-over byte makes two digits and two bytes make three, with zero bits filling up the
    // last digit: "f" gives "Zg", "fo" gives "Zm8".
    if (bytes.size() - i == 1) {
        const unsigned long v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {alphabet[v >> 18 & 63], alphabet[v >> 12 & 63]};
    } else if (bytes.size() - i == 2) {
        const unsigned long v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += {alphabet[v >> 18 & 63], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63]};
    }
    return out;
}

std::string sign(const std::string& input, const std::string& private_pem) {
    Bio bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
    EvpPkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EvpMdCtx ctx(EVP_MD_CTX_new());
    std::size_t len = 0;
    // The call with a null buffer only asks for the largest signature size; the second call writes
    // the signature and sets len to its real length.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &len, nullptr, 0) != 1) {
        throw std::runtime_error("test signing failed");
    }
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
        throw std::runtime_error("test signing failed");
    }
    sig.resize(len);
    return sig;
}

std::string jwk_members(const std::string& name) {
    const std::string pem = fixture(name);
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        throw std::runtime_error("test key " + name + " does not load");
    }
    const auto member = [&](const char* param) {
        // Given a null pointer, OpenSSL allocates the number itself and leaves it to the caller to
        // free.
        BIGNUM* raw = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), param, &raw) != 1) {
            throw std::runtime_error("test key " + name + " has no " + param);
        }
        const base::Bignum number(raw);
        // BN_num_bytes counts no leading zero bytes, which is the form a JWK needs: an exponent of
        // 65537 becomes 01 00 01 and so "AQAB".
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(number.get())), '\0');
        BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
        return "\"" + std::string(param) + "\":\"" + b64url(bytes) + "\"";
    };
    return "\"kty\":\"RSA\"," + member(OSSL_PKEY_PARAM_RSA_N) + "," + member(OSSL_PKEY_PARAM_RSA_E);
}

std::string token(const std::string& header_json, const std::string& payload_json) {
    // The signature covers the encoded text with its dot, not the raw JSON. Neither text is
    // parsed, so malformed JSON can be signed too.
    const std::string input = b64url(header_json) + "." + b64url(payload_json);
    return input + "." + b64url(sign(input, fixture("jwt_test_rsa_private.pem")));
}

}  // namespace token_maker
