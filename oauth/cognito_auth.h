// The client of one user-pool app client: sign-in (with the password, or with
// SRP, which never sends it), token renewal and local verification of an
// access token.
//
// Every operation builds its own service client and configuration and releases
// them before it returns; nothing is kept between calls. The service calls of
// one operation share its time budget, counted from the operation's start. A
// refused or failed service call is raised as oauth::Exception; verification
// never raises. An app client with a secret gets its SECRET_HASH with every
// sign-in, challenge answer and renewal.
#pragma once

#include "idp/idp.h"
#include "oauth/auth_result.h"

#include <map>
#include <string>

namespace oauth {

// "https://cognito-idp.us-east-1.amazonaws.com/"
extern const std::string issuerBaseUrl;

// The issuer base for a region: the user-pool service's address in that
// region, ending in "/". An empty region keeps issuerBaseUrl.
std::string issuerBaseFor(const std::string& regionId);

enum class SignInFlow { Password, Srp };

class CognitoAuth {
public:
    // An empty clientSecret: an app client without a secret.
    CognitoAuth(std::string userPoolId, std::string clientId, std::string clientSecret = {});
    ~CognitoAuth();
    CognitoAuth(const CognitoAuth&) = delete;
    CognitoAuth& operator=(const CognitoAuth&) = delete;

    // Password: InitiateAuth (USER_PASSWORD_AUTH). Srp: InitiateAuth
    // (USER_SRP_AUTH), then RespondToAuthChallenge with the PASSWORD_VERIFIER
    // answer. Then GetUser with the new access token; a failed GetUser is told
    // in one line and leaves the user fields empty.
    AuthResult Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                            SignInFlow flow = SignInFlow::Password);

    // InitiateAuth (REFRESH_TOKEN_AUTH). The refresh token in the result is the
    // one the service sent back, or else the one given. With a client secret,
    // credentials.userName must name the pool's user (the SECRET_HASH is made
    // over it); without one, nothing is sent.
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
    // checkOutcome, then the tokens of the answer.
    static idp::model::AuthenticationResultType tokensOf(const idp::InitiateAuthOutcome& outcome);
    idp::model::AuthenticationResultType signInWithPassword(const idp::CognitoIdentityProviderClient& client,
                                                            const PasswordCredentials& credentials) const;
    idp::model::AuthenticationResultType signInWithSrp(const idp::CognitoIdentityProviderClient& client,
                                                       const PasswordCredentials& credentials) const;
    // Adds SECRET_HASH over userName to `parameters` when the client has a secret.
    void addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const;

    std::string userPoolId;
    std::string clientId;
    std::string clientSecret;
};

}  // namespace oauth
