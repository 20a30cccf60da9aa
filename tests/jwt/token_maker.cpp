/*
 * Builds RS256-signed JWTs for the tests from header and payload texts that are taken as they
 * come, so a test can sign malformed or unusual claims too. token() encodes both texts, signs the
 * joined result with a private key read from the test data directory, and appends the encoded
 * signature. A missing fixture or a failed signing ends in std::runtime_error.
 */
#include "token_maker.h"

#include "jwt/openssl_owners.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace token_maker {

using jwt::Bio;
using jwt::EvpMdCtx;
using jwt::EvpPkey;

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
        const unsigned long v = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += {alphabet[v >> 18 & 63], alphabet[v >> 12 & 63], alphabet[v >> 6 & 63], alphabet[v & 63]};
    }
    // One or two bytes left over give two or three characters, without "=" padding, as JWTs
    // require. The single byte "A" (0x41) makes v 0x410000, whose top two groups of six bits are
    // both 16, so the result is "QQ".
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
    // With a null output buffer EVP_DigestSign only reports the largest size a signature can have.
    // The second call writes the signature and sets len to the real size, hence the resize
    // afterwards.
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

std::string token(const std::string& header_json, const std::string& payload_json) {
    const std::string input = b64url(header_json) + "." + b64url(payload_json);
    return input + "." + b64url(sign(input, fixture("jwt_test_rsa_private.pem")));
}

}  // namespace token_maker
