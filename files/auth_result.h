// What a token listing holds: the tokens and user fields that sign-in and
// renewal hand back, and the identity and credentials that the
// AWS-credentials action keeps.
#pragma once

#include "base/wipe.h"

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
    // The identity pool and the identity id in it that the AWS-credentials
    // action keeps, so that later runs need no GetId.
    std::string identityPoolId;
    std::string identityId;
    // The AWS credentials that the AWS-credentials action handed out last,
    // kept so that later runs can answer with them while they last.
    std::string accessKeyId;
    std::string secretKey;     // a secret
    std::string sessionToken;  // a secret
    std::string expiration;    // "YYYY-MM-DDTHH:MM:SSZ"
    // The id token of the last sign-in or renewal, a credential of the same
    // user as the tokens above: what the identity pool takes as the login.
    std::string idToken;
    // Until when no run calls the user pool, or the identity pool, after
    // throttling that outlasted a run's retries: "UNTIL/STREAK"
    // (awsjson/retry.h). Empty: no back-off.
    std::string userPoolBackoff;
    std::string identityPoolBackoff;
    // How many seconds the services' clock runs ahead of this device's
    // offset-corrected clock (negative: behind), as their answers told
    // (awsjson/service_clock.h). Empty: within a minute.
    std::string serviceClockAhead;

    AuthResult() = default;
    AuthResult(const AuthResult&) = default;
    AuthResult(AuthResult&&) = default;
    AuthResult& operator=(const AuthResult&) = default;
    AuthResult& operator=(AuthResult&&) = default;
    // The pairs of the kept AWS credentials, emptied, their secrets wiped.
    void dropCredentials() {
        base::wipe(secretKey);
        base::wipe(sessionToken);
        accessKeyId.clear();
        secretKey.clear();
        sessionToken.clear();
        expiration.clear();
    }

    // The secrets are wiped when the value goes, in every copy.
    ~AuthResult() {
        for (std::string* secret :
             {&accessToken, &refreshToken, &devicePassword, &secretKey, &sessionToken, &idToken}) {
            base::wipe(*secret);
        }
    }
};

}  // namespace files
