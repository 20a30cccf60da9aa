// The client of one user-pool app client: sign-in (with the password, or with
// SRP, which never sends it) and token renewal.
//
// Every operation builds its own service client and configuration and releases
// them before it returns; nothing is kept between calls. The service calls of
// one operation share its time budget, counted from the operation's start. A
// refused or failed service call is raised as oauth::Exception. An app client with a secret gets its SECRET_HASH with every
// sign-in, challenge answer and renewal.
#pragma once

#include "files/auth_result.h"
#include "userpool/client.h"

#include <map>
#include <string>

namespace oauth {

using files::AuthResult;

struct PasswordCredentials {
    std::string userName;
    std::string password;
};

struct RefreshCredentials {
    std::string userName;  // kept for the caller's records; not sent
    std::string refreshToken;
};

// The configuration of the service calls of one operation that starts now:
// they share timeoutMs, and trust the CA bundle of AWS_CA_BUNDLE (read by the
// rules of files/small_file.h; oauth::Exception when it cannot be used) or
// else the system's store.
userpool::ClientConfiguration serviceConfiguration(const std::string& regionId, int timeoutMs);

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
    // over it); without one, nothing is sent. The id token of the answer goes
    // to *idToken when it is given; never into the result, which is a listing.
    AuthResult renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs,
                          std::string* idToken = nullptr);

private:
    // Returns on a success that carries tokens; throws oauth::Exception for a
    // failed call and for an answer that asks for a challenge instead.
    static void checkOutcome(const userpool::InitiateAuthOutcome& outcome);
    // checkOutcome, then the tokens of the answer.
    static userpool::model::AuthenticationResultType tokensOf(const userpool::InitiateAuthOutcome& outcome);
    userpool::model::AuthenticationResultType signInWithPassword(userpool::Client& client,
                                                            const PasswordCredentials& credentials) const;
    userpool::model::AuthenticationResultType signInWithSrp(userpool::Client& client,
                                                       const PasswordCredentials& credentials) const;
    // Adds SECRET_HASH over userName to `parameters` when the client has a secret.
    void addSecretHash(std::map<std::string, std::string>& parameters, const std::string& userName) const;

    std::string userPoolId;
    std::string clientId;
    std::string clientSecret;
};

}  // namespace oauth
