// Client configuration and the service endpoint.
//
// The region becomes part of the service's host name, so it is checked before
// any request: isValidRegion() accepts only a DNS host label. resolveEndpoint()
// picks the URL the requests go to, from the configuration, then from the
// environment variables that the AWS tools share, else from the region.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace idp {

struct ClientConfiguration {
    std::string region;
    long connectTimeoutMs = 1000;
    // Budget of one operation, all attempts and back-off included, counted
    // from the start of the call.
    long requestTimeoutMs = 3000;
    // When set, no call of the client runs past it: the calls of one
    // operation of the program then share one budget.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Peer and host verification of TLS.
    bool verifySSL = true;
    // Full URL of the service. Empty: AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER,
    // else AWS_ENDPOINT_URL, else https://cognito-idp.{region}.amazonaws.com/
    // (".amazonaws.com.cn" for regions beginning "cn-").
    std::string endpointOverride;
    // PEM bundle of trusted certificates, which replaces the system's store.
    // Empty: AWS_CA_BUNDLE if set, else the system's CA store.
    std::string caFile;
    // Largest answer body that is read; a bigger answer fails the call.
    std::size_t maxResponseBytes = 256 * 1024;
    // Largest total size of the answer's header lines.
    std::size_t maxHeaderBytes = 64 * 1024;
    // Attempts per operation, the first included.
    int maxAttempts = 3;
};

// True when `region` is a DNS host label: 1 to 63 letters, digits and
// hyphens, with no hyphen at either end.
bool isValidRegion(const std::string& region);

// The default service URL of `region`, without any check of the region.
std::string defaultEndpoint(const std::string& region);

// The URL the requests of `config` go to: endpointOverride, else the
// environment's override (AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER, then
// AWS_ENDPOINT_URL; an empty variable counts as unset), else
// defaultEndpoint(config.region).
std::string resolveEndpoint(const ClientConfiguration& config);

// The CA bundle of `config`: caFile, else AWS_CA_BUNDLE, else empty (the
// system's store).
std::string resolveCaFile(const ClientConfiguration& config);

}  // namespace idp
