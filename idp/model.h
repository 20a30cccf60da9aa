// Requests and results of the two user-pool operations the program uses,
// InitiateAuth and GetUser, as plain values. Fields absent from an answer are
// left empty.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace idp {
namespace model {

enum class AuthFlowType { USER_PASSWORD_AUTH, REFRESH_TOKEN_AUTH };

struct InitiateAuthRequest {
    std::string clientId;
    AuthFlowType authFlow = AuthFlowType::USER_PASSWORD_AUTH;
    // USERNAME and PASSWORD, or REFRESH_TOKEN. Secret: never logged.
    std::map<std::string, std::string> authParameters;
};

struct AuthenticationResultType {
    std::string accessToken;
    std::string idToken;
    std::string refreshToken;
    std::string tokenType;
    std::int64_t expiresIn = 0;
};

struct InitiateAuthResult {
    // False when the service answered with a challenge instead of tokens.
    bool hasAuthenticationResult = false;
    AuthenticationResultType authenticationResult;
    std::string challengeName;
};

struct GetUserRequest {
    std::string accessToken;
};

struct AttributeType {
    std::string name;
    std::string value;
};

struct GetUserResult {
    std::string username;
    // In the order the service sent them.
    std::vector<AttributeType> userAttributes;
};

}  // namespace model
}  // namespace idp
