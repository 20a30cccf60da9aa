#include "awsjson/config.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/owners.h"

namespace awsjson {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "<8 lower-case hex digits>.<one or more digits>".
bool isSubjectHashName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 10 || name[8] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const bool fits = i < 8 ? isHexDigit(name[i]) : i == 8 || (name[i] >= '0' && name[i] <= '9');
        if (!fits) {
            return false;
        }
    }
    return true;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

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
    config.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return config;
}

bool isHashedCaDirectory(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const std::unique_ptr<DIR, base::Free<closedir>> directory(opendir(path));
    if (!directory) {
        return false;
    }
    while (const dirent* entry = readdir(directory.get())) {
        if (isSubjectHashName(entry->d_name)) {
            return true;
        }
    }
    return false;
}

}  // namespace awsjson
