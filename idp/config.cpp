/*
 * Chooses the service URL and the CA bundle: a value set in the configuration wins, then a
 * non-empty environment variable, and last the URL built from the region, or an empty CA path.
 * defaultEndpoint() puts the region into the host name as it stands, so isValidRegion() has to be
 * asked first.
 */
#include "idp/config.h"

#include <cstdlib>

namespace idp {

namespace {

constexpr std::size_t maxLabelLength = 63;

bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // getenv() gives null for an unset variable, and a std::string must not be built from null.
    return value != nullptr ? value : "";
}

}  // namespace

bool isValidRegion(const std::string& region) {
    if (region.empty() || region.size() > maxLabelLength) {
        return false;
    }
    if (region.front() == '-' || region.back() == '-') {
        return false;
    }
    for (char c : region) {
        if (!isLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

std::string defaultEndpoint(const std::string& region) {
    // "cn-north-1" gets the .amazonaws.com.cn ending, "eu-west-1" the plain one; a region shorter
    // than three characters just compares unequal.
    const bool china = region.compare(0, 3, "cn-") == 0;
    return "https://cognito-idp." + region + (china ? ".amazonaws.com.cn/" : ".amazonaws.com/");
}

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
    return defaultEndpoint(config.region);
}

std::string resolveCaFile(const ClientConfiguration& config) {
    if (!config.caFile.empty()) {
        return config.caFile;
    }
    return environment("AWS_CA_BUNDLE");
}

}  // namespace idp
