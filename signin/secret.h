// The client secret and the other secrets of sign-in: SHA-256, HMAC (SHA-256,
// and SHA-1 for authenticator codes) and HKDF
// over OpenSSL's libcrypto, the SECRET_HASH, and strings that are wiped.
// Byte strings are held in std::string. A failure inside OpenSSL (memory
// exhaustion) raises oauth::Exception.
#pragma once

#include "base/wipe.h"

#include <cstddef>
#include <string>

namespace oauth {

std::string sha256(const std::string& bytes);

std::string hmacSha256(const std::string& key, const std::string& message);

// HMAC-SHA1, for authenticator codes (RFC 6238) and nothing else.
std::string hmacSha1(const std::string& key, const std::string& message);

// HKDF with SHA-256 (RFC 5869): `length` bytes from the input key material,
// salt and info.
std::string hkdfSha256(const std::string& keyMaterial, const std::string& salt, const std::string& info,
                       std::size_t length);

// Base64(HMAC-SHA256(key = clientSecret, message = userName + clientId)): the
// SECRET_HASH that an app client with a secret needs with every sign-in and
// renewal.
std::string secretHash(const std::string& clientSecret, const std::string& userName, const std::string& clientId);

// A string that is wiped when it goes out of scope.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string value) : value_(std::move(value)) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { base::wipe(value_); }
    std::string& get() { return value_; }
    const std::string& get() const { return value_; }

private:
    std::string value_;
};

}  // namespace oauth
