// The user-pool service's operations in the AWS JSON 1.1 protocol
// (awsjson/wire.h): request bodies out, answers in. Pure functions, no
// network, so they can be tested and fuzzed on their own.
//
// Parsing trusts nothing: any body, any status, any header value gives an
// outcome, never an exception (short of memory exhaustion) and never a crash.
// Every message it produces is one line of bounded length.
#pragma once

#include <string>

#include "awsjson/http.h"
#include "awsjson/outcome.h"
#include "userpool/model.h"

namespace userpool {

using InitiateAuthOutcome = awsjson::Outcome<model::InitiateAuthResult>;
using RespondToAuthChallengeOutcome = awsjson::Outcome<model::RespondToAuthChallengeResult>;
using GetUserOutcome = awsjson::Outcome<model::GetUserResult>;
using GetTokensFromRefreshTokenOutcome = awsjson::Outcome<model::GetTokensFromRefreshTokenResult>;
using EmptyOutcome = awsjson::Outcome<model::EmptyResult>;
using ConfirmDeviceOutcome = awsjson::Outcome<model::ConfirmDeviceResult>;
using AssociateSoftwareTokenOutcome = awsjson::Outcome<model::AssociateSoftwareTokenResult>;
using VerifySoftwareTokenOutcome = awsjson::Outcome<model::VerifySoftwareTokenResult>;

// The error name given to an answer that shows that the endpoint does not
// offer the operation asked for (see refreshOperationError()).
constexpr const char* operationNotOffered = "OperationNotOffered";

// "USER_PASSWORD_AUTH", "USER_SRP_AUTH", "REFRESH_TOKEN_AUTH" or "USER_AUTH".
const char* authFlowName(model::AuthFlow flow);

// {"AuthFlow":..,"AuthParameters":{..},"ClientId":..}, escaped as JSON needs.
std::string initiateAuthBody(const model::InitiateAuthRequest& request);
// {"ChallengeName":..,"ChallengeResponses":{..},"ClientId":..[,"Session":..]}
std::string respondToAuthChallengeBody(const model::RespondToAuthChallengeRequest& request);
// {"AccessToken":..}
std::string getUserBody(const model::GetUserRequest& request);
// {"ClientId":..,"RefreshToken":..[,"ClientSecret":..][,"DeviceKey":..]}
std::string getTokensFromRefreshTokenBody(const model::GetTokensFromRefreshTokenRequest& request);
// {"ClientId":..[,"ClientSecret":..],"Token":..}
std::string revokeTokenBody(const model::RevokeTokenRequest& request);
// {"AccessToken":..,"DeviceKey":..}
std::string forgetDeviceBody(const model::ForgetDeviceRequest& request);
// {"AccessToken":..,"DeviceKey":..,"DeviceName":..,
//  "DeviceSecretVerifierConfig":{"PasswordVerifier":..,"Salt":..}}
std::string confirmDeviceBody(const model::ConfirmDeviceRequest& request);
// {"AccessToken":..,"DeviceKey":..,"DeviceRememberedStatus":..}
std::string updateDeviceStatusBody(const model::UpdateDeviceStatusRequest& request);
// {"Session":..}
std::string associateSoftwareTokenBody(const model::AssociateSoftwareTokenRequest& request);
// {"Session":..,"UserCode":..[,"FriendlyDeviceName":..]}
std::string verifySoftwareTokenBody(const model::VerifySoftwareTokenRequest& request);

// A 2xx answer gives the result, or "InvalidResponse" if its body is not a
// JSON object of the right shape; any other status gives awsjson::errorFromAnswer().
// An AuthenticationResult must carry an AccessToken, and each token must be
// one word of printable ASCII, as the token file needs it; so must both keys
// of a NewDeviceMetadata, which must carry both or neither. ChallengeParameters,
// when present, must be an object whose values are all strings, and
// AvailableChallenges an array of strings.
InitiateAuthOutcome parseInitiateAuth(const awsjson::HttpAnswer& answer);
// Whether an answer holds an AuthenticationResult with an access token: the
// tokens of a sign-in or a renewal.
bool carriesTokens(const awsjson::HttpAnswer& answer);
// The same rules for the answer to RespondToAuthChallenge.
RespondToAuthChallengeOutcome parseRespondToAuthChallenge(const awsjson::HttpAnswer& answer);
GetUserOutcome parseGetUser(const awsjson::HttpAnswer& answer);
// The rules of parseInitiateAuth(); an answer without AuthenticationResult
// is not usable.
GetTokensFromRefreshTokenOutcome parseGetTokensFromRefreshToken(const awsjson::HttpAnswer& answer);
// The answer of an operation that hands back nothing (RevokeToken,
// ForgetDevice): a 2xx answer whose body is empty or a JSON object.
EmptyOutcome parseEmptyAnswer(const char* operation, const awsjson::HttpAnswer& answer);
// UserConfirmationNecessary, when present, must be a boolean.
ConfirmDeviceOutcome parseConfirmDevice(const awsjson::HttpAnswer& answer);
// SecretCode must be there, one word of printable ASCII (it becomes the first
// line of a file); Session, when present, a string.
AssociateSoftwareTokenOutcome parseAssociateSoftwareToken(const awsjson::HttpAnswer& answer);
// Status and Session, when present, must be strings.
VerifySoftwareTokenOutcome parseVerifySoftwareToken(const awsjson::HttpAnswer& answer);

// errorFromAnswer() for GetTokensFromRefreshToken, an operation that local
// peers and older endpoints do not offer: an answer whose error is not one of
// the operation's own, or whose body is not JSON, becomes
// operationNotOffered, never transient, its message naming what was
// answered. Throttling (awsjson::isThrottling: by name, or HTTP 429 with or
// without one) and the operation's own errors keep their name, and
// throttling and InternalErrorException stay transient.
awsjson::Error refreshOperationError(const awsjson::HttpAnswer& answer);

}  // namespace userpool
