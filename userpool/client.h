// The client of the Cognito user-pool service.
//
// Each call is a POST in the AWS JSON 1.1 protocol (wire.h), unsigned
// (InitiateAuth, RespondToAuthChallenge, GetUser, GetTokensFromRefreshToken,
// RevokeToken, the device operations and the enrolment of an authenticator
// need no AWS credentials),
// through the call loop of awsjson/service_client.h: failures come back as outcomes,
// transient ones are retried within the configuration's time budget, and trace
// lines say what is done, never what is sent.
//
// The client owns the one connection of the run to the user-pool service:
// GetUser after InitiateAuth reuses it (no new DNS lookup or TLS handshake).
#pragma once

#include "awsjson/config.h"
#include "awsjson/service_client.h"
#include "userpool/model.h"
#include "userpool/wire.h"

namespace userpool {

// The user-pool service: AWSCognitoIdentityProviderService,
// AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER, base::userPoolServiceUrl.
extern const awsjson::Service userPoolService;

class Client {
public:
    // Reads the endpoint override from the environment once, here.
    // Never throws for a bad region or endpoint: the calls then fail.
    explicit Client(const awsjson::ClientConfiguration& config);

    InitiateAuthOutcome initiateAuth(const model::InitiateAuthRequest& request);
    RespondToAuthChallengeOutcome respondToAuthChallenge(const model::RespondToAuthChallengeRequest& request);
    GetUserOutcome getUser(const model::GetUserRequest& request);
    // A failure named operationNotOffered (wire.h) says that the endpoint
    // does not offer the operation; it is not tried again.
    GetTokensFromRefreshTokenOutcome getTokensFromRefreshToken(const model::GetTokensFromRefreshTokenRequest& request);
    EmptyOutcome revokeToken(const model::RevokeTokenRequest& request);
    EmptyOutcome forgetDevice(const model::ForgetDeviceRequest& request);
    ConfirmDeviceOutcome confirmDevice(const model::ConfirmDeviceRequest& request);
    EmptyOutcome updateDeviceStatus(const model::UpdateDeviceStatusRequest& request);
    AssociateSoftwareTokenOutcome associateSoftwareToken(const model::AssociateSoftwareTokenRequest& request);
    VerifySoftwareTokenOutcome verifySoftwareToken(const model::VerifySoftwareTokenRequest& request);

    // The service's time as its answers so far tell it (awsjson/service_clock.h).
    std::chrono::system_clock::time_point serviceNow() const { return service_.serviceNow(); }

private:
    awsjson::ServiceClient service_;
};

}  // namespace userpool
