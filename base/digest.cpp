/*
 * Computes SHA-256, HMAC and HKDF through OpenSSL's EVP interface and returns raw bytes, not hex.
 * The two public HMAC functions differ only in the digest name they hand to the shared hmac().
 * Each OpenSSL step that reports failure ends in fail(), which throws, so a caller never receives
 * a partial digest.
 */
#include "base/digest.h"

#include "base/openssl_owners.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <stdexcept>

namespace base {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("CryptoError: ") + what + " failed");
}

const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// OSSL_PARAM takes non-const pointers; OpenSSL only reads through them here.
void* mutableData(const std::string& s) {
    return const_cast<char*>(s.data());
}

}  // namespace

std::string sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        fail("SHA-256");
    }
    return std::string(reinterpret_cast<char*>(digest), length);
}

namespace {

// HMAC under the digest OpenSSL names `digestName` ("SHA256", "SHA1").
std::string hmac(const char* digestName, const std::string& key, const std::string& message) {
    const EvpMac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        fail("HMAC");
    }
    const EvpMacCtx ctx(EVP_MAC_CTX_new(mac.get()));
    // A writable copy, because the parameter constructor takes a non-const char pointer. The
    // parameter stores that pointer, not the text, so the copy has to outlive EVP_MAC_init(). The
    // size 0 passed with it tells OpenSSL to measure the string itself.
    std::string digest(digestName);
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
                                 OSSL_PARAM_construct_end()};
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer.
    static const unsigned char noKey[1] = {0};
    const unsigned char* keyBytes = key.empty() ? noKey : bytesOf(key);
    // The order matters: the null test on ctx short-circuits the calls that would use it, and
    // init, update and final must follow one another on the same context.
    if (!ctx || EVP_MAC_init(ctx.get(), keyBytes, key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytesOf(message), message.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out, &length, sizeof out) != 1) {
        fail("HMAC");
    }
    std::string result(reinterpret_cast<char*>(out), length);
    // The stack copy of the result may be key material for a next step, so it is wiped.
    // OPENSSL_cleanse() is used because a plain memset() of a buffer that is not read again may be
    // optimised away.
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

}  // namespace

std::string hmacSha256(const std::string& key, const std::string& message) {
    return hmac("SHA256", key, message);
}

std::string hmacSha1(const std::string& key, const std::string& message) {
    return hmac("SHA1", key, message);
}

std::string hkdfSha256(const std::string& keyMaterial, const std::string& salt, const std::string& info,
                       std::size_t length) {
    const EvpKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) {
        fail("HKDF");
    }
    const EvpKdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    char digestName[] = "SHA256";
    // No mode is given, so OpenSSL runs its default, extract followed by expand. The parameters
    // point into the caller's strings and digestName, which all live until the derive call
    // returns.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(keyMaterial), keyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size()),
        OSSL_PARAM_construct_end()};
    std::string out(length, '\0');
    // HKDF can give at most 255 blocks of the hash, here 255 * 32 = 8160 bytes; a larger `length`
    // makes the derivation fail and throws.
    if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params) != 1) {
        fail("HKDF");
    }
    return out;
}

}  // namespace base
