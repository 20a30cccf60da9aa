// The secret of a remembered device and the SRP verifier that ConfirmDevice
// hands to the service; the device later proves the secret with the user-SRP
// computation (srp.h), the device group key in place of the pool name and the
// device key in place of the user id.
#pragma once

#include "signin/secret.h"

#include <string>

namespace oauth {

struct DeviceSecret {
    // Base64 of 40 random bytes. Secret: wiped when the value goes.
    WipedString password;
    // DeviceSecretVerifierConfig: Base64 of pad(salt) (16 random bytes) and of
    // pad(v), v the verifier over device group key, device key and password.
    std::string salt;
    std::string passwordVerifier;
};

// A new secret for the device, from OpenSSL's private random generator.
// Raises oauth::Exception when no random numbers are to be had.
void newDeviceSecret(const std::string& deviceGroupKey, const std::string& deviceKey, DeviceSecret& out);

// The same with the password and salt given (tests).
void deviceSecretOf(const std::string& deviceGroupKey, const std::string& deviceKey, const std::string& password,
                    const std::string& saltBytes, DeviceSecret& out);

}  // namespace oauth
