// Client configuration, the service spoken to, and its endpoint.
//
// serviceConfiguration() sets up the calls of one operation: their budget
// and whom they trust. resolveEndpoint() picks the URL the requests go to, from the configuration,
// then from the environment variables that the AWS tools share, else from the
// region (the service's regionalUrl). isHashedCaDirectory() says whether a
// directory of certificates can be looked up by subject hash.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace awsjson {

class ServiceClock;
// Attempts per call, the first included.
constexpr int maxAttempts = 3;

struct ClientConfiguration {
    std::string region;
    // Attempts of each call, the first included: one for a service that
    // throttled the run before, whose back-off between runs spaces the calls.
    int attempts = maxAttempts;
    long connectTimeoutMs = 1000;
    // Budget of one call, all attempts and back-off included, counted from
    // the start of the call.
    long requestTimeoutMs = 3000;
    // When set, no call of the client runs past it: the calls of one
    // operation of the program then share one budget.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Full URL of the service. Empty: the service's own variable, else
    // AWS_ENDPOINT_URL, else the service's address in the region.
    std::string endpointOverride;
    // PEM text of the only certificate authorities to trust, in place of the
    // system's store (its CA file and CA directory); empty: the system's store.
    std::string caBundle;
    // Largest answer body that is read; a bigger answer fails the call.
    std::size_t maxResponseBytes = 256 * 1024;
    // Largest total size of the answer's header lines.
    std::size_t maxHeaderBytes = 64 * 1024;
    // The run's reading of the services' time (service_clock.h), taught by
    // the Date of every answer; null: answers teach nothing.
    ServiceClock* serviceClock = nullptr;
};

// A configuration for the calls of one operation that starts now: every
// call, connecting included, gets only what is left of timeoutMs.
ClientConfiguration budgetedConfiguration(const std::string& region, int timeoutMs);

// An AWS_CA_BUNDLE that cannot be used; what() is "InvalidCaBundle: ...".
class InvalidCaBundle : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration of the service calls of one operation that starts now:
// they share timeoutMs (budgetedConfiguration), and trust the CA bundle of
// AWS_CA_BUNDLE (read by the rules of files/small_file.h; InvalidCaBundle
// when it cannot be used) or else the system's store.
ClientConfiguration serviceConfiguration(const std::string& regionId, int timeoutMs);

// A service of the AWS JSON 1.1 protocol, as a client needs to know it.
struct HttpAnswer;

struct Service {
    // Names the client in trace lines.
    const char* logTag;
    // Put before the operation in the X-Amz-Target header.
    const char* targetPrefix;
    // The environment variable that the AWS tools read for its endpoint.
    const char* endpointVariable;
    // Its address in a region.
    std::string (*regionalUrl)(const std::string& region);
    // Whether a 2xx answer hands out tokens, which the run must be able to
    // keep even when the run limit passes meanwhile; null: none does.
    bool (*carriesTokens)(const HttpAnswer& answer) = nullptr;
};

// The URL the requests of `config` to `service` go to: endpointOverride,
// else the environment's override (the service's variable, then
// AWS_ENDPOINT_URL; an empty variable counts as unset), else the region's.
std::string resolveEndpoint(const ClientConfiguration& config, const Service& service);

// Whether `path` is a directory holding at least one certificate under its
// subject hash ("<8 hex digits>.<digits>", as c_rehash and
// update-ca-certificates name them), where OpenSSL can look up the one issuer
// a connection needs instead of parsing a whole bundle.
bool isHashedCaDirectory(const char* path);

}  // namespace awsjson
