// What a token listing holds: the tokens and user fields that sign-in and
// renewal hand back, and that the token file keeps.
#pragma once

#include <string>

namespace files {

// Field order is the order of the full token listing.
struct AuthResult {
    std::string accessToken;
    std::string refreshToken;
    std::string ownerId;      // user attribute "sub"
    std::string phoneNumber;  // user attribute "phone_number"
    std::string email;        // user attribute "email"
    std::string userName;     // Username from GetUser
    // The remembered device, when the pool tracks devices; empty otherwise.
    std::string deviceKey;
    std::string deviceGroupKey;
    std::string devicePassword;  // a secret, like the tokens
};

}  // namespace files
