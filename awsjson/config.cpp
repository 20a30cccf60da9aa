/*
 * Works out where a service call goes and the limits and CA text it runs under.
 * serviceConfiguration takes the time limits from budgetedConfiguration and adds the bundle named
 * in the environment, so an unusable bundle raises InvalidCaBundle before a configuration is
 * returned. resolveEndpoint then picks the address from such a configuration, with an explicit
 * override ahead of the environment.
 */
#include "awsjson/config.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/owners.h"
#include "base/text.h"
#include "files/small_file.h"

namespace awsjson {

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "<8 lower-case hex digits>.<one or more digits>".
bool isSubjectHashName(const char* name) {
    const std::size_t length = std::strlen(name);
    // Ten is the shortest match, as in "0a1b2c3d.0"; the length test comes first so that name[8]
    // is not read past the end of a short name.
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

// A CA bundle (AWS_CA_BUNDLE) larger than this is not read.
constexpr std::size_t maxCaBundleBytes = 1024 * 1024;

// The PEM text of AWS_CA_BUNDLE, read by the rules of files/small_file.h, as
// a key file is: another user's bundle must not decide whom the password is
// sent to. Empty when the variable is unset or empty.
std::string caBundleFromEnvironment() {
    const char* path = std::getenv("AWS_CA_BUNDLE");
    if (path == nullptr || *path == '\0') {
        return {};
    }
    std::string text;
    files::FileProblem problem;
    if (!files::readSmallFile(path, files::FileRules{maxCaBundleBytes}, text, problem)) {
        throw InvalidCaBundle("InvalidCaBundle: cannot read the CA bundle " + base::oneLine(path) +
                              " (AWS_CA_BUNDLE): " + problem.reason);
    }
    // Returning the empty text would make an empty bundle look like an unset variable.
    if (text.empty()) {
        throw InvalidCaBundle("InvalidCaBundle: the CA bundle " + base::oneLine(path) + " (AWS_CA_BUNDLE) is empty");
    }
    return text;
}

}  // namespace

std::string resolveEndpoint(const ClientConfiguration& config, const Service& service) {
    if (!config.endpointOverride.empty()) {
        return config.endpointOverride;
    }
    // The service's own variable wins over the general one; one set to an empty value counts as
    // unset and the search goes on.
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
    // A fixed instant, counted from this call: with 10000 ms, a configuration first used 3 seconds
    // later has 7 seconds left. The steady clock keeps changes of the system time out of it.
    config.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return config;
}

ClientConfiguration serviceConfiguration(const std::string& regionId, int timeoutMs) {
    auto config = budgetedConfiguration(regionId, timeoutMs);
    config.caBundle = caBundleFromEnvironment();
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
    // One matching name is enough; the entry itself is not opened.
    while (const dirent* entry = readdir(directory.get())) {
        if (isSubjectHashName(entry->d_name)) {
            return true;
        }
    }
    return false;
}

}  // namespace awsjson
