#include "userpool/config.h"

#include "base/region.h"

#include <cstdlib>

namespace userpool {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

std::string resolveEndpoint(const ClientConfiguration& config) {
    if (!config.endpointOverride.empty()) {
        return config.endpointOverride;
    }
    for (const char* name : {"AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", "AWS_ENDPOINT_URL"}) {
        std::string value = environment(name);
        if (!value.empty()) {
            return value;
        }
    }
    return base::userPoolServiceUrl(config.region);
}

}  // namespace userpool
