// The client of the Cognito user-pool service.
//
// Each call is a POST in the AWS JSON 1.1 protocol (wire.h), unsigned
// (InitiateAuth, RespondToAuthChallenge, GetUser, GetTokensFromRefreshToken,
// RevokeToken and the device operations need no AWS credentials), to
// the endpoint of the configuration. Calls never throw for a refused request
// or a failed transfer: they return a failed outcome. A region that is not a
// valid host label is refused before anything is sent. Transient failures are
// tried again with back-off (retry.h), all within the configuration's
// requestTimeoutMs, counted from the start of the call, and never past its
// deadline, when one is set. Each call writes trace lines (base/lines.h) with
// what it does: operation, host, sizes, status, time and retry decisions,
// never a password, a token or a body.
//
// The client owns the one connection of the run: libcurl is started at its
// first call, GetUser after InitiateAuth reuses the connection (no new DNS
// lookup or TLS handshake), and both are let go when the client goes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "userpool/config.h"
#include "userpool/http.h"
#include "userpool/model.h"
#include "userpool/outcome.h"
#include "userpool/wire.h"

namespace userpool {

class Client {
public:
    // Reads the endpoint and CA overrides from the environment once, here.
    // Never throws for a bad region or endpoint: the calls then fail.
    explicit Client(const ClientConfiguration& config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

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

private:
    // Sends `body` as `operation`, with retries. Success: a 2xx answer; a
    // non-2xx answer becomes an Error through `errorOf`.
    HttpOutcome call(const char* operation, const std::string& body,
                     Error (*errorOf)(const HttpAnswer&) = errorFromAnswer);
    // call(), then the answer of a success read by `parse`.
    template <class Parse>
    auto exchange(const char* operation, const std::string& body, Parse parse,
                  Error (*errorOf)(const HttpAnswer&) = errorFromAnswer)
        -> decltype(parse(std::declval<const HttpAnswer&>()));
    // Starts libcurl and makes the handle, once; false with the reason.
    bool connect(std::string& why);

    ClientConfiguration config_;
    std::string endpoint_;
    std::string caFile_;
    bool curlStarted_ = false;
    std::unique_ptr<CurlEasy> easy_;
};

}  // namespace userpool
