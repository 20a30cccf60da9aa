/*
 * Computes the client's half of an SRP exchange with OpenSSL numbers. An SrpClient fixes its
 * secret exponent and public value on construction; signature then parses the challenge, hashes
 * both public values into u, derives x from the password, has sessionKey turn these into a key,
 * and signs with it. srpVerifierBytes uses the same derivation of x and the same group, so a
 * stored verifier and a later signature fit together. Numbers are hashed in the form srpPadBytes
 * gives them, since other bytes for the same number would change the digest.
 */
#include "signin/srp.h"

#include "base/base64.h"
#include "base/digest.h"
#include "base/real_time.h"

#include "signin/secret.h"
#include "signin/exception.h"

#include <openssl/rand.h>

#include <cstdio>

namespace oauth {

namespace {

using base::BnCtx;
using base::SecretBignum;

constexpr int secretExponentBytes = 128;
const char* const derivedKeyInfo = "Caldera Derived Key";
constexpr std::size_t derivedKeyBytes = 16;

// The prefix gives what() the "name: message" form that Exception promises.
[[noreturn]] void fail(const std::string& why) {
    throw Exception("SrpError: " + why);
}

SecretBignum newBignum() {
    SecretBignum n(BN_new());
    if (!n) {
        fail("out of memory");
    }
    return n;
}

// A secret: OpenSSL takes the constant-time paths for it.
SecretBignum newSecret() {
    auto n = newBignum();
    BN_set_flags(n.get(), BN_FLG_CONSTTIME);
    return n;
}

// Temporaries of the arithmetic come from OpenSSL's secure heap where one is set up.
BnCtx newContext() {
    BnCtx ctx(BN_CTX_secure_new());
    if (!ctx) {
        fail("out of memory");
    }
    return ctx;
}

// Reads the bytes as big-endian. Leading zero bytes leave no trace in the number, so the original
// length cannot be recovered from it.
SecretBignum fromBytes(const std::string& bytes) {
    SecretBignum n(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                       nullptr));
    if (!n) {
        fail("out of memory");
    }
    return n;
}

// A non-negative number from hex digits only (BN_hex2bn alone would take a
// sign and stop at the first other character).
SecretBignum fromHex(const std::string& hex, const char* what) {
    // 2048 digits are 8192 bits, well above the 768 digits of a number below N; sessionKey reduces
    // a larger B itself.
    if (hex.empty() || hex.size() > 2048) {
        fail(std::string("the service's ") + what + " is not a hex number of a usable size");
    }
    for (char c : hex) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) {
            fail(std::string("the service's ") + what + " is not a hex number");
        }
    }
    BIGNUM* raw = nullptr;
    // BN_hex2bn allocates the number because raw is null, and returns how many digits it took;
    // fewer than the whole text means failure.
    if (BN_hex2bn(&raw, hex.c_str()) != static_cast<int>(hex.size())) {
        BN_free(raw);
        fail(std::string("the service's ") + what + " is not a hex number");
    }
    return SecretBignum(raw);
}

const BIGNUM* groupN() {
    static const SecretBignum n(BN_get_rfc3526_prime_3072(nullptr));
    if (!n) {
        fail("out of memory");
    }
    return n.get();
}

// If the initializer throws, the static stays uninitialized and the next call tries again.
const BIGNUM* groupG() {
    static const SecretBignum g = [] {
        auto two = newBignum();
        if (BN_set_word(two.get(), 2) != 1) {
            fail("out of memory");
        }
        return two;
    }();
    return g.get();
}

// Hh(pad(x) + pad(y)) as a number.
SecretBignum hashOfPair(const BIGNUM* x, const BIGNUM* y) {
    return fromBytes(base::sha256(srpPadBytes(x) + srpPadBytes(y)));
}

const BIGNUM* multiplierK() {
    static const SecretBignum k = hashOfPair(groupN(), groupG());
    return k.get();
}

// g^exponent mod N, in constant time for a secret exponent.
SecretBignum powerOfG(const BIGNUM* exponent, BN_CTX* ctx) {
    auto result = newSecret();
    if (BN_mod_exp_mont_consttime(result.get(), groupG(), exponent, groupN(), ctx, nullptr) != 1) {
        fail("modular exponentiation failed");
    }
    return result;
}

// x of the secret `password` of `identity` under `name`, with its salt.
SecretBignum privateX(const std::string& name, const std::string& identity, const std::string& password,
                      const BIGNUM* salt) {
    // The inner digest goes into the outer hash as 32 raw bytes, not as hex. Name and identity are
    // joined without a separator; only the password has a colon before it.
    const WipedString hashed(base::sha256(name + identity + ":" + password));
    const WipedString salted(srpPadBytes(salt) + hashed.get());
    const WipedString xBytes(base::sha256(salted.get()));
    auto x = fromBytes(xBytes.get());
    // fromBytes returns a plain number, so the constant-time flag is set here.
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    return x;
}

}  // namespace

std::string srpVerifierBytes(const std::string& name, const std::string& identity, const std::string& password,
                             const BIGNUM* salt) {
    const auto ctx = newContext();
    const auto x = privateX(name, identity, password, salt);
    return srpPadBytes(powerOfG(x.get(), ctx.get()).get());
}

// Keeps the first bit clear, as in a signed big-endian number: 0x7f stays 7f, 0x80 becomes 00 80.
// Zero has no bytes in OpenSSL, so the empty case yields a single 00.
std::string srpPadBytes(const BIGNUM* x) {
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(x)), '\0');
    BN_bn2bin(x, reinterpret_cast<unsigned char*>(bytes.data()));
    if (bytes.empty() || (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
        bytes.insert(bytes.begin(), '\0');
    }
    return bytes;
}

std::string srpPad(const BIGNUM* x) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : srpPadBytes(x)) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

// Own name tables keep the text English whatever the locale. The day has no leading zero, while
// hour, minute and second have two digits. Rounding down rather than towards zero keeps times
// before 1970 in the right second.
std::string srpTimestamp(std::chrono::system_clock::time_point t) {
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const base::CivilTime c = base::civilTime(std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, "%s %s %u %02u:%02u:%02u UTC %lld", weekdays[c.weekday], months[c.month - 1],
                  c.day, c.hour, c.minute, c.second, static_cast<long long>(c.year));
    return text;
}

SrpClient::SrpClient() : a_(newSecret()) {
    // Filled in place, so the random bytes lie only in a buffer that is wiped. The number is read
    // into the existing a_, which keeps the constant-time flag from newSecret.
    WipedString random(std::string(secretExponentBytes, '\0'));
    auto* bytes = reinterpret_cast<unsigned char*>(random.get().data());
    if (RAND_priv_bytes(bytes, secretExponentBytes) != 1 ||
        BN_bin2bn(bytes, secretExponentBytes, a_.get()) == nullptr) {
        fail("no random numbers to be had");
    }
    computePublicA();
}

SrpClient::SrpClient(const BIGNUM* a) : a_(newSecret()) {
    if (BN_copy(a_.get(), a) == nullptr) {
        fail("out of memory");
    }
    computePublicA();
}

// Needs a_ to be set, so both constructors call it last.
void SrpClient::computePublicA() {
    const auto ctx = newContext();
    A_ = powerOfG(a_.get(), ctx.get());
    if (BN_is_zero(A_.get())) {
        fail("A is 0 modulo N");
    }
}

std::string SrpClient::publicA() const {
    char* hex = BN_bn2hex(A_.get());
    if (hex == nullptr) {
        fail("out of memory");
    }
    std::string text(hex);
    OPENSSL_free(hex);
    // BN_bn2hex writes capital letters. No sign padding is added here, unlike in the hash for u,
    // which takes srpPadBytes of the same A.
    for (char& c : text) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string SrpClient::sessionKey(const BIGNUM* serverB, const BIGNUM* u, const BIGNUM* x) const {
    const auto ctx = newContext();
    // Reducing first means that a B of N or 2N is caught as 0 too, not just a literal 0.
    auto reducedB = newBignum();
    if (BN_nnmod(reducedB.get(), serverB, groupN(), ctx.get()) != 1) {
        fail("modular arithmetic failed");
    }
    if (BN_is_zero(reducedB.get())) {
        fail("the service's SRP_B is 0 modulo N; no answer is sent");
    }
    // With u at 0 the exponent below would be a alone, and x would no longer count in it.
    if (BN_is_zero(u)) {
        fail("u is 0 for the service's SRP_B; no answer is sent");
    }
    // base = (B - k * g^x) mod N, in [0, N)
    const auto gx = powerOfG(x, ctx.get());
    auto kgx = newSecret();
    auto base = newSecret();
    // BN_mod_sub wraps a negative difference back into the range: with N = 23, B = 3 and k * g^x =
    // 10, the base is 16, not -7.
    if (BN_mod_mul(kgx.get(), multiplierK(), gx.get(), groupN(), ctx.get()) != 1 ||
        BN_mod_sub(base.get(), reducedB.get(), kgx.get(), groupN(), ctx.get()) != 1) {
        fail("modular arithmetic failed");
    }
    // exponent = a + u * x
    auto exponent = newSecret();
    if (BN_mul(exponent.get(), u, x, ctx.get()) != 1 || BN_add(exponent.get(), exponent.get(), a_.get()) != 1) {
        fail("arithmetic failed");
    }
    auto s = newSecret();
    if (BN_mod_exp_mont_consttime(s.get(), base.get(), exponent.get(), groupN(), ctx.get(), nullptr) != 1) {
        fail("modular exponentiation failed");
    }
    const WipedString keyMaterial(srpPadBytes(s.get()));
    return base::hkdfSha256(keyMaterial.get(), srpPadBytes(u), derivedKeyInfo, derivedKeyBytes);
}

std::string SrpClient::signature(const std::string& poolName, const SrpChallenge& challenge,
                                 const std::string& password, const std::string& timestamp) const {
    // The whole challenge is parsed before the password is touched, so a malformed one ends here.
    const auto serverB = fromHex(challenge.serverBHex, "SRP_B");
    const auto salt = fromHex(challenge.saltHex, "SALT");
    std::string secretBlock;
    std::string why;
    if (challenge.secretBlock.empty() ||
        !base::base64Decode(challenge.secretBlock, base::Base64Mode::Lenient, secretBlock, why)) {
        fail("the service's SECRET_BLOCK is not Base64");
    }
    // Takes B as the service sent it, not reduced modulo N; both sides must hash the same number.
    const auto u = hashOfPair(A_.get(), serverB.get());

    const auto x = privateX(poolName, challenge.userId, password, salt.get());

    const WipedString key(sessionKey(serverB.get(), u.get(), x.get()));
    // The MAC covers the decoded bytes of the secret block, and the timestamp character by
    // character, so the service must be given exactly this timestamp text.
    return base::base64Encode(base::hmacSha256(key.get(), poolName + challenge.userId + secretBlock + timestamp));
}

}  // namespace oauth
