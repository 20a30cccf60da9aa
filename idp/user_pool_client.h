// The client of the Cognito user-pool service.
//
// Each call is a POST in the AWS JSON 1.1 protocol, unsigned (InitiateAuth
// RespondToAuthChallenge and GetUser need no credentials), to the endpoint of the configuration.
// Calls never throw for a refused request or a failed transfer: they return
// a failed outcome. A region that is not a valid host label is refused before
// anything is sent. Transient failures are tried again with back-off, all
// within the configuration's requestTimeoutMs, counted from the start of the
// call, and never past its deadline, when one is set. Between calls the client keeps one connection to the endpoint open
// (see HttpSession), so that GetUser after InitiateAuth needs no new
// connection, DNS lookup or TLS handshake; it is closed when the client is
// destroyed, which must happen before ShutdownAPI(). Its calls may run on
// several threads at once (a call that finds the connection busy opens one of
// its own); copies share the connection.
#pragma once

#include <memory>
#include <string>

#include "idp/config.h"
#include "idp/http.h"
#include "idp/model.h"
#include "idp/outcome.h"
#include "idp/wire.h"

namespace idp {

class CognitoIdentityProviderClient {
public:
    // Reads the endpoint and CA overrides from the environment once, here.
    // Never throws for a bad region or endpoint: the calls then fail.
    explicit CognitoIdentityProviderClient(const ClientConfiguration& config);

    InitiateAuthOutcome InitiateAuth(const model::InitiateAuthRequest& request) const;
    RespondToAuthChallengeOutcome RespondToAuthChallenge(const model::RespondToAuthChallengeRequest& request) const;
    GetUserOutcome GetUser(const model::GetUserRequest& request) const;

private:
    // Sends `body` as `operation`, with retries. Success: a 2xx answer.
    HttpOutcome call(const char* operation, const std::string& body) const;

    ClientConfiguration config_;
    std::string endpoint_;
    std::string caFile_;
    std::shared_ptr<HttpSession> session_;
};

}  // namespace idp
