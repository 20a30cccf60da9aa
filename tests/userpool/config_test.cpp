// The choice of the service endpoint and CA bundle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "userpool/config.h"
#include "scoped_env.h"

namespace {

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
        // Declared inside the loop so that each row has its own environment scope; both variables
        // are set or unset explicitly, whatever the machine defines.
        support::ScopedEnv env;
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", c.serviceEnv);
        env.set("AWS_ENDPOINT_URL", c.generalEnv);
        userpool::ClientConfiguration config;
        config.region = c.region;
        config.endpointOverride = c.override;
        EXPECT_EQ(userpool::resolveEndpoint(config), c.expected);
    }
}

}  // namespace
