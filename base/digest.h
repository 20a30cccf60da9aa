// The digests that sign-in and request signing share, over OpenSSL's
// libcrypto: SHA-256, HMAC (SHA-256, and SHA-1 for authenticator codes) and
// HKDF. Byte strings are held in std::string. A failure inside OpenSSL
// (memory exhaustion) raises std::runtime_error ("CryptoError: ... failed").
#pragma once

#include <cstddef>
#include <string>

namespace base {

std::string sha256(const std::string& bytes);

std::string hmacSha256(const std::string& key, const std::string& message);

// HMAC-SHA1, for authenticator codes (RFC 6238) and nothing else.
std::string hmacSha1(const std::string& key, const std::string& message);

// HKDF with SHA-256 (RFC 5869): `length` bytes from the input key material,
// salt and info.
std::string hkdfSha256(const std::string& keyMaterial, const std::string& salt, const std::string& info,
                       std::size_t length);

}  // namespace base
