#include "verify/rs256.h"

#include "verify/exceptions.h"
#include "base/openssl_owners.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace jwt::algorithm {

namespace {

using base::Bio;
using base::EvpMdCtx;
using base::EvpPkey;
using base::Free;
using base::X509Ptr;

// OPENSSL_free() is a macro; this is the function it stands for.
void free_openssl(void* p) {
    OPENSSL_free(p);
}

constexpr char certificate_line[] = "-----BEGIN CERTIFICATE-----";

// Gives OpenSSL no password, which fails the read of an encrypted PEM,
// instead of its default, which reads the terminal.
int no_password(char* /*buf*/, int /*size*/, int /*rwflag*/, void* /*u*/) {
    return 0;
}

[[noreturn]] void fail_key(const std::string& what) {
    ERR_clear_error();
    throw rsa_exception(what);
}

[[noreturn]] void fail_signature() {
    ERR_clear_error();
    throw signature_verification_exception("signature does not verify");
}

// The common key text, read without OpenSSL 3's decoder framework:
// PEM_read_bio_PUBKEY() builds a chain of decoders on every call, which took
// about 300 us where decoding the key takes a few. Only a text whose first PEM
// block is "PUBLIC KEY", without headers, and holds exactly one DER
// SubjectPublicKeyInfo that d2i_PUBKEY() reads is taken here; for anything
// else this returns null and the caller reads the text the general way, so
// the keys accepted, and the messages for those refused, stay the same.
EvpPkey read_plain_public_key(const std::string& text) {
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &length) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    const std::unique_ptr<char, Free<free_openssl>> ownName(name);
    const std::unique_ptr<char, Free<free_openssl>> ownHeader(header);
    const std::unique_ptr<unsigned char, Free<free_openssl>> ownDer(der);
    if (std::strcmp(name, "PUBLIC KEY") != 0 || header[0] != '\0' || length <= 0) {
        return nullptr;
    }
    const unsigned char* next = der;
    EvpPkey key(d2i_PUBKEY(nullptr, &next, length));
    if (!key || next != der + length) {
        ERR_clear_error();
        return nullptr;
    }
    return key;
}

EvpPkey load_public_key(const std::string& text) {
    if (text.empty()) {
        fail_key("public key is empty");
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        fail_key("public key text is too long");
    }
    Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) {
        fail_key("cannot read public key text");
    }
    EvpPkey key;
    if (text.compare(0, sizeof certificate_line - 1, certificate_line) == 0) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, no_password, nullptr));
        if (!cert) {
            fail_key("certificate does not load");
        }
        key.reset(X509_get_pubkey(cert.get()));
    } else {
        key = read_plain_public_key(text);
        if (!key) {
            key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, no_password, nullptr));
        }
    }
    if (!key) {
        fail_key("the key is not a PEM public key or certificate that loads");
    }
    return key;
}

// The key as rs256 needs it: RSA, and long enough.
std::shared_ptr<EVP_PKEY> checked(std::shared_ptr<EVP_PKEY> key) {
    if (!key) {
        fail_key("public key is empty");
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        fail_key("public key is not an RSA key");
    }
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < min_rsa_bits) {
        fail_key("the RSA key has " + std::to_string(bits) + " bits; at least " + std::to_string(min_rsa_bits) +
                 " are needed");
    }
    // An exponent of 1 makes every signature "verify" as its own message; an
    // even one is no RSA key.
    BIGNUM* exponent = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent) != 1) {
        fail_key("the RSA key's public exponent cannot be read");
    }
    const base::Bignum owned(exponent);
    if (!BN_is_odd(owned.get()) || BN_num_bits(owned.get()) < 2) {
        fail_key("the RSA key's public exponent is " + std::string(BN_is_odd(owned.get()) ? "1" : "even") +
                 "; it must be odd and at least 3");
    }
    return key;
}

}  // namespace

rs256::rs256(const std::string& public_key) : pkey_(checked(load_public_key(public_key))) {}

rs256::rs256(std::shared_ptr<EVP_PKEY> public_key) : pkey_(checked(std::move(public_key))) {}

void rs256::verify(const std::string& data, const std::string& signature) const {
    EvpMdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) {
        fail_signature();
    }
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx
    if (EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, pkey_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1) {
        fail_signature();
    }
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    if (EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) != 1) {
        fail_signature();
    }
}

}  // namespace jwt::algorithm
