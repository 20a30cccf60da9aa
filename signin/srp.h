// The client's side of the user-pool service's SRP sign-in (USER_SRP_AUTH):
// SRP-6a over the 3072-bit group of RFC 3526 with g = 2 and SHA-256, in the
// service's own variant (its padding of numbers, x over pool name, user id and
// password, a key derived with HKDF, and a signature over the challenge's
// secret block and a timestamp instead of the usual proof).
//
// An SrpClient holds a random secret exponent a and its public value A; both,
// and every value derived from the password, are wiped when they are no longer
// needed. Bad values from the service (a B that is 0 modulo N, a u of 0, a salt
// or B that is not hex, a secret block that is not Base64) raise
// oauth::Exception before any answer is made.
#pragma once

#include "base/openssl_owners.h"

#include <openssl/bn.h>

#include <chrono>
#include <memory>
#include <string>

namespace oauth {

// pad(x): the lowercase hex digits of x, with "0" in front when their count is
// odd and then "00" in front when the first digit is 8 to f. 0 is "00".
std::string srpPad(const BIGNUM* x);

// The bytes that srpPad(x) denotes.
std::string srpPadBytes(const BIGNUM* x);

// "EEE MMM d HH:mm:ss UTC yyyy" in English, e.g. "Sun Mar 3 09:05:07 UTC 2026".
std::string srpTimestamp(std::chrono::system_clock::time_point t);

// The padded bytes of the SRP verifier v = g^x mod N of a secret, with
// x = SHA-256(pad(salt) + SHA-256(name + identity + ":" + password)): what the
// service stores for a user (name: pool name, identity: user id) or a device
// (device group key and device key).
std::string srpVerifierBytes(const std::string& name, const std::string& identity, const std::string& password,
                             const BIGNUM* salt);

// What the PASSWORD_VERIFIER challenge carries (and DEVICE_PASSWORD_VERIFIER,
// with the device key as user id).
struct SrpChallenge {
    std::string saltHex;      // SALT
    std::string serverBHex;   // SRP_B
    std::string secretBlock;  // SECRET_BLOCK, Base64
    std::string userId;       // USER_ID_FOR_SRP
};

class SrpClient {
public:
    // A fresh random a from OpenSSL's private random generator.
    SrpClient();
    // A given a (tests).
    explicit SrpClient(const BIGNUM* a);

    // hex(A), plain lowercase hex: SRP_A of InitiateAuth.
    std::string publicA() const;

    // PASSWORD_CLAIM_SIGNATURE: Base64(HMAC-SHA256(key, poolName + userId +
    // secret block bytes + timestamp)) with the key derived from the password.
    std::string signature(const std::string& poolName, const SrpChallenge& challenge, const std::string& password,
                          const std::string& timestamp) const;

    // The 16-byte key from B, u and x: S = (B - k*g^x)^(a + u*x) mod N, then
    // HKDF over pad(S) with pad(u) as salt. Refuses B = 0 mod N and u = 0.
    std::string sessionKey(const BIGNUM* serverB, const BIGNUM* u, const BIGNUM* x) const;

private:
    // A = g^a mod N, which must not be 0.
    void computePublicA();

    base::SecretBignum a_;
    base::SecretBignum A_;
};

}  // namespace oauth
