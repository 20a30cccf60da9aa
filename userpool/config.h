// Client configuration and the service endpoint.
//
// resolveEndpoint() picks the URL the requests go to, from the configuration,
// then from the environment variables that the AWS tools share, else from the
// region (base/region.h). resolveCaFile() and isHashedCaDirectory() say which
// certificates a TLS connection trusts and how they can be looked up.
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

// The CA bundle that replaces the system's store: AWS_CA_BUNDLE, else empty
// (the system's store).
std::string resolveCaFile();

// Whether `path` is a directory holding at least one certificate under its
// subject hash ("<8 hex digits>.<digits>", as c_rehash and
// update-ca-certificates name them), where OpenSSL can look up the one issuer
// a connection needs instead of parsing a whole bundle.
bool isHashedCaDirectory(const char* path);

}  // namespace userpool
