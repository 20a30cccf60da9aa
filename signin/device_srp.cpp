/*
 * Makes a device's secret together with the salt and verifier that belong to it. newDeviceSecret
 * draws the random password and salt, and deviceSecretOf derives the rest from them. The salt
 * becomes a number first, so the salt given out and the one hashed into the verifier have the same
 * value.
 */
#include "signin/device_srp.h"

#include "base/base64.h"
#include "base/openssl_owners.h"
#include "signin/exception.h"
#include "signin/srp.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

namespace oauth {

namespace {

constexpr int passwordBytes = 40;
constexpr int saltBytes = 16;

std::string randomBytes(int count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    if (RAND_priv_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        throw Exception("SrpError: no random numbers to be had");
    }
    return bytes;
}

}  // namespace

void deviceSecretOf(const std::string& deviceGroupKey, const std::string& deviceKey, const std::string& password,
                    const std::string& saltBytes, DeviceSecret& out) {
    const base::SecretBignum salt(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(saltBytes.data()), static_cast<int>(saltBytes.size()), nullptr));
    if (!salt) {
        throw Exception("SrpError: out of memory");
    }
    out.password.get() = password;
    // The padded form can differ in length from the input: 16 bytes that start with 0x9c give 17,
    // with a zero byte in front.
    out.salt = base::base64Encode(srpPadBytes(salt.get()));
    out.passwordVerifier = base::base64Encode(srpVerifierBytes(deviceGroupKey, deviceKey, password, salt.get()));
}

void newDeviceSecret(const std::string& deviceGroupKey, const std::string& deviceKey, DeviceSecret& out) {
    const WipedString random(randomBytes(passwordBytes));
    // 40 bytes make 56 Base64 characters; the verifier is computed over this text, not over the
    // raw bytes.
    const WipedString password(base::base64Encode(random.get()));
    deviceSecretOf(deviceGroupKey, deviceKey, password.get(), randomBytes(saltBytes), out);
}

}  // namespace oauth
