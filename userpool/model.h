// Requests and results of the user-pool operations the program uses,
// InitiateAuth, RespondToAuthChallenge, GetUser, GetTokensFromRefreshToken,
// RevokeToken, ConfirmDevice, UpdateDeviceStatus, ForgetDevice,
// AssociateSoftwareToken and VerifySoftwareToken, as plain values. Fields absent from an answer are left empty.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace userpool {
namespace model {

// USER_PASSWORD_AUTH, USER_SRP_AUTH, REFRESH_TOKEN_AUTH, USER_AUTH (the
// choice-based sign-in), CUSTOM_AUTH (the pool's own challenges).
enum class AuthFlow { UserPassword, UserSrp, RefreshToken, UserAuth, CustomAuth };

struct InitiateAuthRequest {
    std::string clientId;
    AuthFlow authFlow = AuthFlow::UserPassword;
    // USERNAME and PASSWORD, USERNAME and SRP_A, or REFRESH_TOKEN; maybe
    // SECRET_HASH. Secret: never logged.
    std::map<std::string, std::string> authParameters;
};

struct RespondToAuthChallengeRequest {
    std::string clientId;
    std::string challengeName;
    // The answer to the challenge (for PASSWORD_VERIFIER: USERNAME,
    // PASSWORD_CLAIM_SECRET_BLOCK, PASSWORD_CLAIM_SIGNATURE, TIMESTAMP, maybe
    // SECRET_HASH). Secret: never logged.
    std::map<std::string, std::string> challengeResponses;
    // Sent only when not empty.
    std::string session;
};

// The device that a pool which tracks devices hands to a sign-in that named
// none it knows.
struct NewDeviceMetadataType {
    std::string deviceKey;
    std::string deviceGroupKey;
};

struct AuthenticationResultType {
    std::string accessToken;
    std::string idToken;
    std::string refreshToken;
    // Empty fields when the answer carries none.
    NewDeviceMetadataType newDeviceMetadata;
};

// What InitiateAuth and RespondToAuthChallenge answer: tokens, or a challenge
// with its parameters (every value a string) and session.
struct InitiateAuthResult {
    // False when the service answered with a challenge instead of tokens.
    bool hasAuthenticationResult = false;
    AuthenticationResultType authenticationResult;
    std::string challengeName;
    std::map<std::string, std::string> challengeParameters;
    std::string session;
    // What a SELECT_CHALLENGE offers (AvailableChallenges), in the order sent.
    std::vector<std::string> availableChallenges;
};

using RespondToAuthChallengeResult = InitiateAuthResult;

// Renewal on every app client, with refresh-token rotation on or off. The
// client secret goes as it is (no SECRET_HASH, so no user name is needed).
struct GetTokensFromRefreshTokenRequest {
    std::string clientId;
    // Secret: never logged.
    std::string refreshToken;
    // Sent only when not empty. Secret: never logged.
    std::string clientSecret;
    // Sent only when not empty.
    std::string deviceKey;
};

// Its answer carries tokens only (a new refresh token when the app client
// rotates them); the shape is that of InitiateAuth's.
using GetTokensFromRefreshTokenResult = InitiateAuthResult;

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

// Ends a refresh token and the access tokens issued from it.
struct RevokeTokenRequest {
    // The refresh token. Secret: never logged.
    std::string token;
    std::string clientId;
    // Sent only when not empty. Secret: never logged.
    std::string clientSecret;
};

// Removes a remembered device from the user's devices.
struct ForgetDeviceRequest {
    std::string accessToken;
    std::string deviceKey;
};

// Makes a new device known, with the SRP verifier of its secret.
struct ConfirmDeviceRequest {
    std::string accessToken;
    std::string deviceKey;
    std::string deviceName;
    // DeviceSecretVerifierConfig: both Base64.
    std::string passwordVerifier;
    std::string salt;
};

struct ConfirmDeviceResult {
    // The pool remembers devices only on request: UpdateDeviceStatus.
    bool userConfirmationNecessary = false;
};

struct UpdateDeviceStatusRequest {
    std::string accessToken;
    std::string deviceKey;
    // "remembered" or "not_remembered".
    std::string deviceRememberedStatus;
};

// Starts the enrolment of an authenticator during a sign-in answered with
// MFA_SETUP: the pool makes a new secret for the user.
struct AssociateSoftwareTokenRequest {
    // The session of the MFA_SETUP challenge.
    std::string session;
};

struct AssociateSoftwareTokenResult {
    // The new secret, base32. Secret: never logged.
    std::string secretCode;
    std::string session;
};

// Proves the new secret with a code made from it.
struct VerifySoftwareTokenRequest {
    // The session of AssociateSoftwareToken's answer.
    std::string session;
    // Secret: never logged.
    std::string userCode;
    // Sent only when not empty.
    std::string friendlyDeviceName;
};

struct VerifySoftwareTokenResult {
    // "SUCCESS" or "ERROR".
    std::string status;
    // The session that the MFA_SETUP answer carries.
    std::string session;
};

// The answer of an operation that hands back nothing.
struct EmptyResult {};

}  // namespace model
}  // namespace userpool
