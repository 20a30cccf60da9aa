/*
 * Settles where requests go, taking the first non-empty of the configured URL, the service's own
 * variable, AWS_ENDPOINT_URL and the regional URL, and turns a time budget into timeouts and a
 * deadline.
 */
#include "userpool/config.h"

#include "base/region.h"

#include <cstdlib>

namespace userpool {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, from which no std::string may be built; unset and
    // empty thus look the same to resolveEndpoint.
    return value != nullptr ? value : "";
}

}  // namespace

const Service userPoolService{"UserPoolClient", "AWSCognitoIdentityProviderService.",
                              "AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", base::userPoolServiceUrl};

std::string resolveEndpoint(const ClientConfiguration& config, const Service& service) {
    if (!config.endpointOverride.empty()) {
        return config.endpointOverride;
    }
    for (const char* name : {service.endpointVariable, "AWS_ENDPOINT_URL"}) {
        std::string value = environment(name);
        if (!value.empty()) {
            return value;
        }
    }
    return service.regionalUrl(config.region);
}

ClientConfiguration budgetedConfiguration(const std::string& region, int timeoutMs) {
    ClientConfiguration config;
    config.region = region;
    config.connectTimeoutMs = timeoutMs;
    config.requestTimeoutMs = timeoutMs;
    // The budget runs from here, not from the first call: with 3000, a call begun one second later
    // has two seconds left.
    config.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return config;
}

}  // namespace userpool
