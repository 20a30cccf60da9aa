// The client of one user-pool app client: password sign-in, token renewal and
// local verification of an access token.
//
// Every operation builds its own service client and configuration and releases
// them before it returns; nothing is kept between calls. A refused or failed
// service call is raised as oauth::Exception; verification never raises.
#pragma once

#include "idp/idp.h"
#include "oauth/auth_result.h"

#include <string>

namespace oauth {

// "https://cognito-idp.us-east-1.amazonaws.com/"
extern const std::string issuerBaseUrl;

// The issuer base for a region: the user-pool service's address in that
// region, ending in "/". An empty region keeps issuerBaseUrl.
std::string issuerBaseFor(const std::string& regionId);

class CognitoAuth {
public:
    CognitoAuth(std::string userPoolId, std::string clientId);

    // InitiateAuth (USER_PASSWORD_AUTH), then GetUser with the new access token.
    AuthResult Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs);

    // InitiateAuth (REFRESH_TOKEN_AUTH). The refresh token in the result is the
    // one the service sent back, or else the one given.
    AuthResult renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs);

    // RS256 signature under publicKey (PEM, certificate, JWK, or the key of a
    // JWK set that the token's kid names; "@path" reads any of them from a
    // file), issuer of the pool, an access token (token_use, and client_id
    // when clientId is not empty), expiry against the offset-corrected clock.
    // Reports any failure on standard error.
    bool verifyToken(const std::string& token, const std::string& regionId, const std::string& userPoolId,
                     const std::string& publicKey, const std::string& clientId);

private:
    // Returns on a success that carries tokens; throws oauth::Exception for a
    // failed call and for an answer that asks for a challenge instead.
    static void checkOutcome(const idp::InitiateAuthOutcome& outcome);
    static idp::InitiateAuthOutcome initiateAuth(const idp::CognitoIdentityProviderClient& client,
                                                 const idp::model::InitiateAuthRequest& request);

    std::string userPoolId;
    std::string clientId;
};

}  // namespace oauth
