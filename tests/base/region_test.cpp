// Region names and the service addresses that follow from them.
#include <gtest/gtest.h>

#include <string>

#include "base/region.h"

namespace {

// The rows hold a region to the form of one DNS label, since it becomes part of a host name:
// letters of either case, digits and inner hyphens, 1 to 63 characters. 63 pass and 64 fail.
TEST(IsValidRegion, Table) {
    const struct {
        // A std::string, so that a row can hold a NUL: the constructor with length 7 keeps the
        // bytes after it, where a literal alone would be cut to "us".
        std::string region;
        bool valid;
    } cases[] = {
        {"us-east-1", true},
        {"cn-north-1", true},
        {"local", true},
        {"EU-WEST-3", true},
        {std::string(63, 'a'), true},
        {"", false},
        {"evil.example/x#", false},
        {"us-east-1.evil.example", false},
        {"attacker.example:443/", false},
        {"us_east_1", false},
        {"us east 1", false},
        {"-us-east-1", false},
        {"us-east-1-", false},
        {"us-east-1\n", false},
        {std::string("us\0east", 7), false},
        {"\xC3\xBC", false},
        {std::string(64, 'a'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::isValidRegion(c.region), c.valid) << '"' << c.region << '"';
    }
}

// A cn- region moves the host to amazonaws.com.cn; the path is a bare slash in either case.
TEST(UserPoolServiceUrl, FollowsTheRegionsDomain) {
    EXPECT_EQ(base::userPoolServiceUrl("eu-west-1"), "https://cognito-idp.eu-west-1.amazonaws.com/");
    EXPECT_EQ(base::userPoolServiceUrl("cn-north-1"), "https://cognito-idp.cn-north-1.amazonaws.com.cn/");
}

TEST(IdentityServiceUrl, FollowsTheRegionsDomain) {
    EXPECT_EQ(base::identityServiceUrl("eu-west-1"), "https://cognito-identity.eu-west-1.amazonaws.com/");
    EXPECT_EQ(base::identityServiceUrl("cn-north-1"), "https://cognito-identity.cn-north-1.amazonaws.com.cn/");
}

}  // namespace
