/*
 * Carries each user-pool operation through the same path: a body builder of wire.h makes the JSON
 * text, service_.call sends it under the operation's name, and a parser of wire.h turns the answer
 * into a typed outcome. The methods keep nothing between calls themselves; what they share is
 * service_, built once from the configuration and userPoolService. Operations whose answer holds
 * no data share one parser through a small template.
 */
#include "userpool/client.h"

#include "base/region.h"

namespace userpool {

namespace {

// The answer of an operation that carries nothing but its success.
template <const char* Operation>
EmptyOutcome emptyAnswer(const awsjson::HttpAnswer& answer) {
    // The parser handed to service_.call takes just the answer, while parseEmptyAnswer also wants
    // the operation's name for its messages. The template argument fixes that name, so a plain
    // function can be passed.
    return parseEmptyAnswer(Operation, answer);
}

// Named arrays, because a string literal cannot be a template argument. The same constant names
// the request and its parser, so the two cannot drift apart.
constexpr char revokeTokenName[] = "RevokeToken";
constexpr char forgetDeviceName[] = "ForgetDevice";
constexpr char updateDeviceStatusName[] = "UpdateDeviceStatus";

}  // namespace

// The extern declaration in client.h gives this const object external linkage; without it the
// definition would be private to this file.
const awsjson::Service userPoolService{"UserPoolClient", "AWSCognitoIdentityProviderService.",
                                       "AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", base::userPoolServiceUrl,
                                       carriesTokens};

Client::Client(const awsjson::ClientConfiguration& config) : service_(config, userPoolService) {}

InitiateAuthOutcome Client::initiateAuth(const model::InitiateAuthRequest& request) {
    return service_.call("InitiateAuth", initiateAuthBody(request), parseInitiateAuth);
}

RespondToAuthChallengeOutcome Client::respondToAuthChallenge(const model::RespondToAuthChallengeRequest& request) {
    return service_.call("RespondToAuthChallenge", respondToAuthChallengeBody(request), parseRespondToAuthChallenge);
}

GetUserOutcome Client::getUser(const model::GetUserRequest& request) {
    return service_.call("GetUser", getUserBody(request), parseGetUser);
}

GetTokensFromRefreshTokenOutcome Client::getTokensFromRefreshToken(
    const model::GetTokensFromRefreshTokenRequest& request) {
    // The one call with a fourth argument: refreshOperationError tells a refusal by the operation
    // from an endpoint that does not know it. The parser uses the same function, so both paths
    // name that failure alike.
    return service_.call("GetTokensFromRefreshToken", getTokensFromRefreshTokenBody(request),
                         parseGetTokensFromRefreshToken, refreshOperationError);
}

EmptyOutcome Client::revokeToken(const model::RevokeTokenRequest& request) {
    return service_.call(revokeTokenName, revokeTokenBody(request), emptyAnswer<revokeTokenName>);
}

EmptyOutcome Client::forgetDevice(const model::ForgetDeviceRequest& request) {
    return service_.call(forgetDeviceName, forgetDeviceBody(request), emptyAnswer<forgetDeviceName>);
}

ConfirmDeviceOutcome Client::confirmDevice(const model::ConfirmDeviceRequest& request) {
    return service_.call("ConfirmDevice", confirmDeviceBody(request), parseConfirmDevice);
}

EmptyOutcome Client::updateDeviceStatus(const model::UpdateDeviceStatusRequest& request) {
    return service_.call(updateDeviceStatusName, updateDeviceStatusBody(request), emptyAnswer<updateDeviceStatusName>);
}

AssociateSoftwareTokenOutcome Client::associateSoftwareToken(const model::AssociateSoftwareTokenRequest& request) {
    return service_.call("AssociateSoftwareToken", associateSoftwareTokenBody(request), parseAssociateSoftwareToken);
}

VerifySoftwareTokenOutcome Client::verifySoftwareToken(const model::VerifySoftwareTokenRequest& request) {
    return service_.call("VerifySoftwareToken", verifySoftwareTokenBody(request), parseVerifySoftwareToken);
}

}  // namespace userpool
