// The client of one user-pool app client: sign-in (with the password, with
// SRP, which never sends it, or by choice, USER_AUTH), with the remembered
// device of a pool that tracks devices and the authenticator code of a pool
// that requires one; token renewal, with or without refresh-token rotation;
// and sign-out.
//
// Every operation builds its own service client and configuration and releases
// them before it returns; nothing is kept between calls. The service calls of
// one operation share its time budget, counted from the operation's start. A
// refused or failed service call is raised as oauth::Exception. An app client
// with a secret gets its SECRET_HASH with every sign-in and challenge answer,
// and the secret itself with GetTokensFromRefreshToken and RevokeToken.
// The flows live in cognito_auth.cpp; the challenges after the first factor
// and their answers in challenges.h.
#pragma once

#include "awsjson/config.h"
#include "files/auth_result.h"
#include "signin/srp.h"
#include "userpool/client.h"

#include <cstdint>
#include <functional>
#include <string>

namespace oauth {

using files::AuthResult;

// A remembered device as the token file records it; an empty key: none.
struct RememberedDevice {
    std::string key;
    std::string groupKey;
    std::string password;  // a secret
};

// The authenticator secret of the device's account (RFC 6238, totp.h): it
// answers SOFTWARE_TOKEN_MFA (and SELECT_MFA_TYPE with SOFTWARE_TOKEN_MFA),
// and an MFA_SETUP challenge enrols a new one when there is none yet.
struct Authenticator {
    // Without one, these challenges end the sign-in as any other does.
    bool given = false;
    // The file that holds the secret, named in what is said about it.
    std::string file;
    // The base32 secret; empty when the file does not exist yet. A secret.
    std::string secret;
    // Keeps the new secret of an enrolment (in the file, which does not exist
    // yet); false, after saying why, when it cannot.
    std::function<bool(const std::string& secret)> keepNewSecret;
    // When the sign-in that the token file holds was made (its access
    // token's auth_time, seconds since the epoch); -1: unknown. The service
    // takes each step's code once: a code refused in the step of that
    // sign-in was used by it.
    std::int64_t lastSignIn = -1;
};

// The file that holds the password (-P): NEW_PASSWORD_REQUIRED is answered
// with a new password only where it can be kept. The new password is kept in
// a pending file beside it before it is sent, and moved into the file once
// the service has taken it; a sign-in that finds a pending file tries its
// password first (see CognitoAuth::Authenticate).
struct PasswordFile {
    // Without one, NEW_PASSWORD_REQUIRED ends the sign-in with a line, and
    // nothing is sent.
    bool given = false;
    // The file and the pending file, named in what is said about them.
    std::string file;
    std::string pendingFile;
    // The password of the pending file that an earlier sign-in left; empty:
    // none. A secret.
    std::string pending;
    // Writes `password` to the pending file (where none is); false, after
    // saying why, when it cannot.
    std::function<bool(const std::string& password)> keepPending;
    // The pending password is the account's: it replaces the file, then the
    // pending file goes. false, after saying why, when the file could not be
    // replaced (the pending file then stays for the next sign-in).
    std::function<bool(const std::string& password)> settle;
    // The pending password is not the account's: the pending file goes.
    std::function<void()> dropPending;
};

// What answers a CUSTOM_CHALLENGE: given the challenge's parameters as one
// JSON object, the ANSWER (a secret), or false with why not.
using CustomAnswerer =
    std::function<bool(const std::string& parameters, std::string& answer, std::string& why)>;

struct PasswordCredentials {
    std::string userName;
    // Empty with -a custom when the pool's challenges need no password.
    std::string password;
    // The device recorded in the token file, named in the sign-in.
    RememberedDevice device;
    // The DeviceName of a new device that the pool hands out, and the
    // FriendlyDeviceName of an authenticator enrolled.
    std::string deviceName;
    PasswordFile passwordFile;
    // Set with -a custom.
    CustomAnswerer answerCustom;
};

struct RefreshCredentials {
    // Needed only by an app client with a secret on an endpoint without
    // GetTokensFromRefreshToken: the SECRET_HASH of REFRESH_TOKEN_AUTH.
    std::string userName;
    std::string refreshToken;
    // The remembered device the tokens belong to; empty: none.
    std::string deviceKey;
};

struct SignOutCredentials {
    std::string refreshToken;
    // Needed only with a device: ForgetDevice takes an access token.
    std::string accessToken;
    std::string deviceKey;
};

// USER_PASSWORD_AUTH, USER_SRP_AUTH, USER_AUTH with PASSWORD_SRP
// preferred, and CUSTOM_AUTH.
enum class SignInFlow { Password, Srp, User, Custom };

class AppClient;

class CognitoAuth {
public:
    // An empty clientSecret: an app client without a secret.
    CognitoAuth(std::string userPoolId, std::string clientId, std::string clientSecret = {});
    ~CognitoAuth();
    CognitoAuth(const CognitoAuth&) = delete;
    CognitoAuth& operator=(const CognitoAuth&) = delete;

    // The run's reading of the service's time, which every answer from here
    // on teaches and which the authenticator's codes follow; it must outlive
    // this client's calls. Without one the codes follow the offset-corrected
    // clock.
    void useServiceClock(awsjson::ServiceClock& clock) { serviceClock = &clock; }

    // Password: InitiateAuth (USER_PASSWORD_AUTH). Srp: InitiateAuth
    // (USER_SRP_AUTH), then RespondToAuthChallenge with the PASSWORD_VERIFIER
    // answer. User: InitiateAuth (USER_AUTH) preferring PASSWORD_SRP; a
    // PASSWORD_VERIFIER challenge goes on as for Srp, a SELECT_CHALLENGE is
    // answered with PASSWORD_SRP when offered, else PASSWORD, else the
    // sign-in ends with a line that names what was offered. With a recorded
    // device, all name it (DEVICE_KEY) and answer a DEVICE_SRP_AUTH challenge
    // with its secret; when the service does not know it
    // (ResourceNotFoundException), sign-in starts again without it, once.
    // With an authenticator, SOFTWARE_TOKEN_MFA gets the current code (and
    // when that code is refused as used by the sign-in before, the next
    // step's, after a wait, if that fits in the budget), SELECT_MFA_TYPE the
    // choice SOFTWARE_TOKEN_MFA, and MFA_SETUP an enrolment: AssociateSoftwareToken,
    // the new secret kept, VerifySoftwareToken, then the MFA_SETUP answer.
    // SMS_MFA, EMAIL_OTP, SMS_OTP and EMAIL_MFA end the sign-in with a line
    // of their own; no challenge is answered twice. A new device in the answer (NewDeviceMetadata) is confirmed
    // (ConfirmDevice, then UpdateDeviceStatus when the pool asks for it) and
    // recorded in the result; a failed ConfirmDevice is told in one line and
    // leaves the device fields empty. Custom: InitiateAuth (CUSTOM_AUTH),
    // and with a password SRP first (SRP_A, CHALLENGE_NAME SRP_A), its
    // PASSWORD_VERIFIER answered as for Srp; each CUSTOM_CHALLENGE is
    // answered by credentials.answerCustom, a bounded number of times.
    // NEW_PASSWORD_REQUIRED gets a new password where credentials.passwordFile
    // can keep it (challenges.h). When that file has a pending password, the
    // proof of the password is tried with it first: taken, it is settled into
    // the file; refused (NotAuthorizedException), the proof is tried again
    // with the file's, and when that one is taken the pending file goes;
    // anything else leaves both files as they are.
    // Then GetUser with the new access token;
    // a failed GetUser is told in one line and leaves the user fields empty.
    // The result holds the answer's tokens, its id token among them.
    AuthResult Authenticate(std::string regionId, PasswordCredentials credentials, int timeoutMs,
                            SignInFlow flow = SignInFlow::Password, Authenticator authenticator = {});

    // GetTokensFromRefreshToken (the client secret as it is, the device key
    // when there is one), which works with and without refresh-token rotation.
    // Where the endpoint does not offer it, InitiateAuth (REFRESH_TOKEN_AUTH)
    // at once, in the same budget; with a client secret, credentials.userName
    // must then name the pool's user (the SECRET_HASH is made over it), and
    // without one nothing more is sent. The refresh token in the result is
    // the one the service sent back, or else the one given; the id token is
    // the answer's (empty when it carries none).
    AuthResult renewToken(std::string regionId, RefreshCredentials credentials, int timeoutMs);

    // ForgetDevice when there is a device, then RevokeToken (with the client
    // secret itself when there is one): the refresh token, and the access
    // tokens issued from it, stop working. In this order, since the forget
    // needs an access token that the revocation ends.
    // Raises oauth::Exception when the service refuses or cannot be reached.
    void signOut(std::string regionId, SignOutCredentials credentials, int timeoutMs);

    // Attempts of each call from here on (awsjson::ClientConfiguration).
    void setAttempts(int attempts) { this->attempts = attempts; }

private:
    // The configuration of one operation's calls (awsjson::serviceConfiguration),
    // with the service clock and the attempts set.
    awsjson::ClientConfiguration configuration(const std::string& regionId, int timeoutMs) const;
    // The app client as the requests and answers name it (challenges.h).
    AppClient app() const;
    // checkOutcome (challenges.h), then the tokens of the answer.
    static userpool::model::AuthenticationResultType tokensOf(const userpool::InitiateAuthOutcome& outcome);
    // One whole sign-in by `flow`: its first factor, then every challenge
    // this tool answers (challenges.h); the tokens.
    userpool::model::AuthenticationResultType signIn(userpool::Client& client, PasswordCredentials& credentials,
                                                     SignInFlow flow, Authenticator& authenticator) const;
    // The first factor of each flow: the outcome that follows the proof of
    // the password, and in `user` the name that later answers give.
    userpool::InitiateAuthOutcome passwordFactor(userpool::Client& client, const PasswordCredentials& credentials,
                                                 std::string& user) const;
    userpool::InitiateAuthOutcome srpFactor(userpool::Client& client, const PasswordCredentials& credentials,
                                            std::string& user) const;
    // `proven` is set false when the outcome follows no proof of the password.
    userpool::InitiateAuthOutcome choiceFactor(userpool::Client& client, const PasswordCredentials& credentials,
                                               std::string& user, bool& proven) const;
    userpool::InitiateAuthOutcome customFactor(userpool::Client& client, const PasswordCredentials& credentials,
                                               std::string& user, bool& proven) const;
    // The first factor of `flow`, with the pending password of the password
    // file first when there is one (see Authenticate).
    userpool::InitiateAuthOutcome firstFactor(userpool::Client& client, PasswordCredentials& credentials,
                                              SignInFlow flow, std::string& user) const;
    // The PASSWORD_VERIFIER answer to `challenge` and its outcome.
    userpool::InitiateAuthOutcome provePassword(userpool::Client& client,
                                                const userpool::model::InitiateAuthResult& challenge,
                                                const SrpClient& srp, const PasswordCredentials& credentials,
                                                std::string& user) const;
    // The outcome of renewal: GetTokensFromRefreshToken, or InitiateAuth
    // where the endpoint does not offer it.
    userpool::InitiateAuthOutcome renewal(userpool::Client& client, const RefreshCredentials& credentials) const;
    // Raises UnknownDevice when a call that named the device was told that
    // the service does not know it.
    static void checkDeviceKnown(const userpool::InitiateAuthOutcome& outcome, const RememberedDevice& device);
    // ConfirmDevice (and UpdateDeviceStatus) for the new device of `tokens`;
    // on success its key, group key and new secret go into `result`.
    void rememberDevice(userpool::Client& client, const userpool::model::AuthenticationResultType& tokens,
                        const std::string& deviceName, AuthResult& result) const;

    std::string userPoolId;
    std::string clientId;
    std::string clientSecret;
    awsjson::ServiceClock* serviceClock = nullptr;
    int attempts = awsjson::maxAttempts;
};

}  // namespace oauth
