// The user-pool service's JSON protocol (AWS JSON 1.1): request bodies out,
// answers in. Pure functions, no network, so they can be tested and fuzzed
// on their own.
//
// Parsing trusts nothing: any body, any status, any header value gives an
// outcome, never an exception (short of memory exhaustion) and never a crash.
// Every message it produces is one line of bounded length.
#pragma once

#include "base/json.h"

#include <map>
#include <string>

#include "userpool/http.h"
#include "userpool/model.h"
#include "userpool/outcome.h"

namespace userpool {

using InitiateAuthOutcome = Outcome<model::InitiateAuthResult>;
using RespondToAuthChallengeOutcome = Outcome<model::RespondToAuthChallengeResult>;
using GetUserOutcome = Outcome<model::GetUserResult>;
using GetTokensFromRefreshTokenOutcome = Outcome<model::GetTokensFromRefreshTokenResult>;
using EmptyOutcome = Outcome<model::EmptyResult>;
using ConfirmDeviceOutcome = Outcome<model::ConfirmDeviceResult>;
using AssociateSoftwareTokenOutcome = Outcome<model::AssociateSoftwareTokenResult>;
using VerifySoftwareTokenOutcome = Outcome<model::VerifySoftwareTokenResult>;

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
// JSON object of the right shape; any other status gives errorFromAnswer().
// An AuthenticationResult must carry an AccessToken, and each token must be
// one word of printable ASCII, as the token file needs it; so must both keys
// of a NewDeviceMetadata, which must carry both or neither. ChallengeParameters,
// when present, must be an object whose values are all strings, and
// AvailableChallenges an array of strings.
InitiateAuthOutcome parseInitiateAuth(const HttpAnswer& answer);
// The same rules for the answer to RespondToAuthChallenge.
RespondToAuthChallengeOutcome parseRespondToAuthChallenge(const HttpAnswer& answer);
GetUserOutcome parseGetUser(const HttpAnswer& answer);
// The rules of parseInitiateAuth(); an answer without AuthenticationResult
// is not usable.
GetTokensFromRefreshTokenOutcome parseGetTokensFromRefreshToken(const HttpAnswer& answer);
// The answer of an operation that hands back nothing (RevokeToken,
// ForgetDevice): a 2xx answer whose body is empty or a JSON object.
EmptyOutcome parseEmptyAnswer(const char* operation, const HttpAnswer& answer);
// UserConfirmationNecessary, when present, must be a boolean.
ConfirmDeviceOutcome parseConfirmDevice(const HttpAnswer& answer);
// SecretCode must be there, one word of printable ASCII (it becomes the first
// line of a file); Session, when present, a string.
AssociateSoftwareTokenOutcome parseAssociateSoftwareToken(const HttpAnswer& answer);
// Status and Session, when present, must be strings.
VerifySoftwareTokenOutcome parseVerifySoftwareToken(const HttpAnswer& answer);

// The error of a non-2xx answer. Name: the body's "__type" after its last
// '#', else the x-amzn-ErrorType header before its first ':', else
// "HttpError". Message: the body's "message", else "Message", else empty; for
// "HttpError" a sentence with the status. Throttling, internal errors of the
// service, 429 and 5xx are marked as transient.
Error errorFromAnswer(const HttpAnswer& answer);

// Pieces for the bodies and parsers of any service of this protocol.

bool is2xx(long status);
// A JSON object of string members.
picojson::value stringMap(const std::map<std::string, std::string>& values);
// The answer's body as a JSON object (base/json.h); false, with the reason in
// `why`, for an empty body or any other text.
bool parseBody(const HttpAnswer& answer, picojson::value& root, std::string& why);
// The member `key` of `object` if it is present and not null.
const picojson::value* member(const picojson::object& object, const char* key);
// Reads the string member `key` of `object` into `out`. A missing or null
// member leaves `out` as it is; any other type is a fault, told in `why`.
bool readString(const picojson::object& object, const char* key, std::string& out, std::string& why);
// "InvalidResponse": the service's `operation` answer is not usable, and why.
Error invalidAnswer(const char* operation, const HttpAnswer& answer, const std::string& why);

// errorFromAnswer() for GetTokensFromRefreshToken, an operation that local
// peers and older endpoints do not offer: an answer whose error is not one of
// the operation's own (or the service's throttling), or whose body is not
// JSON, becomes operationNotOffered, never transient, its message naming
// what was answered. The operation's own errors keep their name, and
// throttling and InternalErrorException stay transient.
Error refreshOperationError(const HttpAnswer& answer);

}  // namespace userpool
