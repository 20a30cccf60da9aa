// Exceptions of the token layer.
//
// Only token_verification_exception means "the token was read and checked and
// a check said no"; its message is "token verification failed: " and the
// reason. Every other kind (a bad signature, an unusable key, a claim of the
// wrong JSON type) is a separate type that does not derive from it, so callers
// can tell a rejected token from a token or key they could not work with.
// Decoding errors are std::invalid_argument, a missing claim is
// std::runtime_error("claim not found").
#pragma once

#include <stdexcept>
#include <string>

namespace jwt {

class token_verification_exception : public std::runtime_error {
public:
    explicit token_verification_exception(const std::string& reason)
        : std::runtime_error("token verification failed: " + reason) {}
};

// The signature does not verify under the key.
class signature_verification_exception : public std::runtime_error {
public:
    explicit signature_verification_exception(const std::string& what) : std::runtime_error(what) {}
};

// The key text is empty, does not load, or is not an RSA key.
class rsa_exception : public std::runtime_error {
public:
    explicit rsa_exception(const std::string& what) : std::runtime_error(what) {}
};

// A claim was read as a JSON type it does not have.
class claim_type_exception : public std::runtime_error {
public:
    explicit claim_type_exception(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace jwt
