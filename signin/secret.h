// The client secret and the other secrets of sign-in: the SECRET_HASH (over
// the HMAC-SHA256 of base/digest.h), and strings that are wiped.
#pragma once

#include "base/wipe.h"

#include <string>

namespace oauth {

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
