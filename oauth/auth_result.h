// The values that sign-in and renewal hand back to the front end, and the
// credential pairs handed to them.
#pragma once

#include <string>

namespace oauth {

// Field order is the order of the full token listing.
struct AuthResult {
    std::string accessToken;
    std::string refreshToken;
    std::string ownerId;      // user attribute "sub"
    std::string phoneNumber;  // user attribute "phone_number"
    std::string email;        // user attribute "email"
    std::string userName;     // Username from GetUser
};

struct PasswordCredentials {
    std::string userName;
    std::string password;
};

struct RefreshCredentials {
    std::string userName;  // kept for the caller's records; not sent
    std::string refreshToken;
};

}  // namespace oauth
