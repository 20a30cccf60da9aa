// The choice of the service endpoint and CA bundle, and what counts as a
// hashed CA directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "awsjson/config.h"
#include "base/region.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace {

// A service as the user pool's is known: its own variable, its regional address.
const awsjson::Service service{"Test", "Test.", "AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER",
                               base::userPoolServiceUrl};

// The first non-empty source wins: the configuration, the service's own variable, the general
// variable, then the address built from the region. An override is returned as written, so the
// address on port 9229 gets no slash at its end. The China suffix depends on the region's start
// "cn-" with its hyphen, which is why "cnx-1" gets the ordinary domain.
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
        support::ScopedEnv env;
        // Both variables are set in each case, null included, so that neither the machine's
        // environment nor the case before can decide the result.
        env.set("AWS_ENDPOINT_URL_COGNITO_IDENTITY_PROVIDER", c.serviceEnv);
        env.set("AWS_ENDPOINT_URL", c.generalEnv);
        awsjson::ClientConfiguration config;
        config.region = c.region;
        config.endpointOverride = c.override;
        EXPECT_EQ(awsjson::resolveEndpoint(config, service), c.expected);
    }
}

using HashedCaDirectory = support::TempDir;

// OpenSSL finds a CA in such a directory by file name: eight lower-case hex digits of the
// subject's hash, a dot and a number. Names with "r" before the number are revocation lists and do
// not make the directory usable for certificates. One fitting name is enough, whatever else lies
// beside it.
TEST_F(HashedCaDirectory, NeedsOneCertificateUnderItsSubjectHash) {
    const struct {
        const char* label;
        std::vector<const char*> names;  // files put into a directory of their own
        bool hashed;
    } cases[] = {
        {"empty", {}, false},
        {"bundle and named certificates only", {"ca-certificates.crt", "Some_Root_CA.pem"}, false},
        {"upper-case hash", {"5AD8A5D6.0"}, false},
        {"revocation list", {"5ad8a5d6.r0"}, false},
        {"no number", {"5ad8a5d6."}, false},
        {"short hash", {"5ad8a5d.0"}, false},
        {"one hash link", {"ca-certificates.crt", "5ad8a5d6.0"}, true},
        {"second certificate of a hash", {"5ad8a5d6.12"}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A directory per case (d0, d1 and so on) keeps the names of one case out of the next.
        const std::string sub = "d" + std::to_string(n++);
        ASSERT_EQ(mkdir(path(sub).c_str(), 0700), 0);
        for (const char* name : c.names) {
            // The contents are no certificate: the names alone decide.
            put(sub + "/" + name, "x");
        }
        EXPECT_EQ(awsjson::isHashedCaDirectory(path(sub).c_str()), c.hashed);
    }
    // A plain file whose own name fits the pattern, to show that the path must be a directory.
    put("5ad8a5d6.0", "x");
    for (const std::string& notADirectory : {path("missing"), path("5ad8a5d6.0"), std::string()}) {
        EXPECT_FALSE(awsjson::isHashedCaDirectory(notADirectory.c_str())) << notADirectory;
    }
    EXPECT_FALSE(awsjson::isHashedCaDirectory(nullptr));
}

}  // namespace
