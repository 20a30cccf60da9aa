/*
 * Tests a region name and splices one, unescaped, into service URLs; the two steps are
 * independent, so callers run the test first.
 */
#include "base/region.h"

namespace base {

namespace {

constexpr std::size_t maxLabelLength = 63;

// Plain ranges, unlike isalnum(), ignore the locale and accept negative char values.
bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// https://<service>.<region>.amazonaws.com/, in China amazonaws.com.cn.
std::string regionalUrl(const char* service, const std::string& region) {
    // A region shorter than three characters compares unequal, without an error.
    const bool china = region.compare(0, 3, "cn-") == 0;
    return std::string("https://") + service + "." + region + (china ? ".amazonaws.com.cn/" : ".amazonaws.com/");
}

}  // namespace

bool isValidRegion(const std::string& region) {
    // The empty test must precede front() and back(), which are undefined on an empty string.
    if (region.empty() || region.size() > maxLabelLength || region.front() == '-' || region.back() == '-') {
        return false;
    }
    for (char c : region) {
        if (!isLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

std::string userPoolServiceUrl(const std::string& region) {
    return regionalUrl("cognito-idp", region);
}

std::string identityServiceUrl(const std::string& region) {
    return regionalUrl("cognito-identity", region);
}

}  // namespace base
