#include "userpool/client.h"

namespace userpool {

Client::Client(const ClientConfiguration& config) : service_(config, userPoolService) {}

InitiateAuthOutcome Client::initiateAuth(const model::InitiateAuthRequest& request) {
    return service_.call("InitiateAuth", initiateAuthBody(request), parseInitiateAuth);
}

RespondToAuthChallengeOutcome Client::respondToAuthChallenge(const model::RespondToAuthChallengeRequest& request) {
    return service_.call("RespondToAuthChallenge", respondToAuthChallengeBody(request), parseRespondToAuthChallenge);
}

GetUserOutcome Client::getUser(const model::GetUserRequest& request) {
    return service_.call("GetUser", getUserBody(request), parseGetUser);
}

}  // namespace userpool
