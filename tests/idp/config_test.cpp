// Region checks and the choice of the service endpoint and CA bundle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idp/config.h"
#include "scoped_env.h"

namespace {

// Table-driven checks of the functions that turn a configuration and the environment into a region
// verdict, an endpoint URL and a CA file. The region becomes part of the default host name, so it
// has to have the form of one DNS label: ASCII letters, digits and inner hyphens, 1 to 63
// characters long. The resolving tests set or unset every variable they depend on for each case,
// so the machine's own environment does not decide the result.
TEST(IsValidRegion, Table) {
    const struct {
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
    // The case with a NUL gives its length, 7, because a plain literal would end at the NUL and
    // test the valid region "us".
    for (const auto& c : cases) {
        EXPECT_EQ(idp::isValidRegion(c.region), c.valid) << '"' << c.region << '"';
    }
}

// The order is configuration, service variable, general variable, then a default built from the
// region. An override comes back unchanged, without an added slash. The default ends in
// amazonaws.com.cn for regions starting with "cn-", hyphen included, which "cnx-1" shows.
TEST(ResolveEndpoint, OverridesAndDefaults) {
    const struct {
        const char* label;
        const char* override;
        const char* serviceEnv;  // AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER; null: unset
        const char* generalEnv;   // AWS_ENDPOINT_URL; null: unset
        const char* region;
        const char* expected;
    } cases[] = {
        {"default", "", nullptr, nullptr, "us-east-1", "https://cognito-idp.us-east-1.amazonaws.com/"},
        {"China", "", nullptr, nullptr, "cn-northwest-1", "https://cognito-idp.cn-northwest-1.amazonaws.com.cn/"},
        {"not China", "", nullptr, nullptr, "cnx-1", "https://cognito-idp.cnx-1.amazonaws.com/"},
        {"general variable", "", nullptr, "http://127.0.0.1:9229", "us-east-1", "http://127.0.0.1:9229"},
        {"service variable first", "", "http://idp.local:1/", "http://all.local:2/", "us-east-1", "http://idp.local:1/"},
        {"empty service variable counts as unset", "", "", "http://all.local:2/", "us-east-1", "http://all.local:2/"},
        {"both empty", "", "", "", "eu-west-1", "https://cognito-idp.eu-west-1.amazonaws.com/"},
        {"configuration first", "https://proxy.local/", "http://idp.local:1/", "http://all.local:2/", "us-east-1",
         "https://proxy.local/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Created inside the loop, so each case has its own environment changes.
        idp_test::ScopedEnv env;
        // A null pointer unsets the variable, while "" sets it to an empty value; the table
        // expects both to fall through to the next source.
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", c.serviceEnv);
        env.set("AWS_ENDPOINT_URL", c.generalEnv);
        idp::ClientConfiguration config;
        config.region = c.region;
        config.endpointOverride = c.override;
        EXPECT_EQ(idp::resolveEndpoint(config), c.expected);
    }
}

// The configured file wins over the variable, and with neither the result is empty rather than a
// built-in path.
TEST(ResolveCaFile, ConfigurationThenEnvironment) {
    const struct {
        const char* caFile;
        const char* env;  // AWS_CA_BUNDLE; null: unset
        const char* expected;
    } cases[] = {
        {"", nullptr, ""},
        {"", "/etc/bundle.pem", "/etc/bundle.pem"},
        {"/opt/ca.pem", "/etc/bundle.pem", "/opt/ca.pem"},
    };
    for (const auto& c : cases) {
        idp_test::ScopedEnv env;
        env.set("AWS_CA_BUNDLE", c.env);
        idp::ClientConfiguration config;
        config.caFile = c.caFile;
        EXPECT_EQ(idp::resolveCaFile(config), c.expected);
    }
}

}  // namespace
