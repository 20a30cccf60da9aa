// The client of the Cognito identity-pool service: GetId and
// GetCredentialsForIdentity, unsigned (the login token is the proof), through
// the call loop of awsjson/service_client.h, so with the same time budget,
// retries, CA bundle, proxies and trace lines as the user-pool calls.
//
// The endpoint: the configuration's override, else
// AWS_ENDPOINT_URL_COGNITO_IDENTITY, else AWS_ENDPOINT_URL, else
// base::identityServiceUrl(region).
#pragma once

#include "credentials/identity_wire.h"
#include "awsjson/config.h"
#include "awsjson/service_client.h"

namespace credentials {

// The identity-pool service, as awsjson::ServiceClient needs to know it.
extern const awsjson::Service identityService;

class IdentityClient {
public:
    // config.region: the identity pool's region.
    explicit IdentityClient(const awsjson::ClientConfiguration& config);

    GetIdOutcome getId(const GetIdRequest& request);
    GetCredentialsForIdentityOutcome getCredentialsForIdentity(const GetCredentialsForIdentityRequest& request);

private:
    awsjson::ServiceClient service_;
};

}  // namespace credentials
