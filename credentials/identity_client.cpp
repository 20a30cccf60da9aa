/*
 * Sends the two identity-pool operations by giving awsjson::ServiceClient a name, a finished
 * request body and the parser that turns the answer into a typed outcome.
 */
#include "credentials/identity_client.h"

#include "base/region.h"

namespace credentials {

const awsjson::Service identityService{"IdentityClient", "AWSCognitoIdentityService.",
                                        "AWS_ENDPOINT_URL_COGNITO_IDENTITY", base::identityServiceUrl};

IdentityClient::IdentityClient(const awsjson::ClientConfiguration& config) : service_(config, identityService) {}

GetIdOutcome IdentityClient::getId(const GetIdRequest& request) {
    // Name, body and parser must all belong to the same operation.
    return service_.call("GetId", getIdBody(request), parseGetId);
}

GetCredentialsForIdentityOutcome IdentityClient::getCredentialsForIdentity(
    const GetCredentialsForIdentityRequest& request) {
    return service_.call("GetCredentialsForIdentity", getCredentialsForIdentityBody(request), parseGetCredentialsForIdentity);
}

}  // namespace credentials
