// Client configuration and the service endpoint.
//
// resolveEndpoint() picks the URL the requests go to, from the configuration,
// then from the environment variables that the AWS tools share, else from the
// region (base/region.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace userpool {

struct ClientConfiguration {
    std::string region;
    long connectTimeoutMs = 1000;
    // Budget of one call, all attempts and back-off included, counted from
    // the start of the call.
    long requestTimeoutMs = 3000;
    // When set, no call of the client runs past it: the calls of one
    // operation of the program then share one budget.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Full URL of the service. Empty: AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER,
    // else AWS_ENDPOINT_URL, else base::userPoolServiceUrl(region).
    std::string endpointOverride;
    // PEM text of the only certificate authorities to trust, in place of the
    // system's store (its CA file and CA directory); empty: the system's store.
    std::string caBundle;
    // Largest answer body that is read; a bigger answer fails the call.
    std::size_t maxResponseBytes = 256 * 1024;
    // Largest total size of the answer's header lines.
    std::size_t maxHeaderBytes = 64 * 1024;
};

// Attempts per call, the first included.
constexpr int maxAttempts = 3;

// The URL the requests of `config` go to: endpointOverride, else the
// environment's override (AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER, then
// AWS_ENDPOINT_URL; an empty variable counts as unset), else the region's.
std::string resolveEndpoint(const ClientConfiguration& config);

}  // namespace userpool
