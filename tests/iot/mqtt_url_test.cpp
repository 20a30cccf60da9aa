// The IoT endpoint as given, its region, and the URL's form. The signatures
// themselves are compared with botocore's in botocore_test.py.
#include <gtest/gtest.h>

#include "iot/mqtt_url.h"

#include <string>

namespace {

// Covers the way from the endpoint text to the signed URL: parsing into host and port, finding the
// region in the host name, and building the query. Parsing lowers the host's case and keeps a port
// that was given, even 443. Ports run from 1 to 65535 without a leading zero, and a scheme, path,
// user name or bracketed address is refused with a reason.
TEST(Endpoint, ReadAsGiven) {
    struct Case {
        const char* text;
        const char* authority;  // nullptr: refused
    };
    const Case cases[] = {
        {"abc123-ats.iot.eu-west-1.amazonaws.com", "abc123-ats.iot.eu-west-1.amazonaws.com"},
        {"ABC123-ats.IoT.eu-west-1.amazonaws.com:443", "abc123-ats.iot.eu-west-1.amazonaws.com:443"},
        {"127.0.0.1:8443", "127.0.0.1:8443"},
        {"localhost:65535", "localhost:65535"},
        {"localhost", "localhost"},
        {"", nullptr},
        {":443", nullptr},
        {"host:", nullptr},
        {"host:0", nullptr},
        {"host:065", nullptr},
        {"host:65536", nullptr},
        {"host:44a", nullptr},
        {"wss://host", nullptr},
        {"host/mqtt", nullptr},
        {"host..example", nullptr},
        {"-host.example", nullptr},
        {"host.example.", nullptr},
        {"ho st", nullptr},
        {"[::1]:443", nullptr},
        {"user@host", nullptr},
    };
    for (const auto& c : cases) {
        iot::Endpoint endpoint;
        std::string reason;
        const bool read = iot::parseEndpoint(c.text, endpoint, reason);
        EXPECT_EQ(read, c.authority != nullptr) << c.text;
        // The second test guards the comparison: EXPECT_EQ above does not stop the loop, so a case
        // wrongly accepted would otherwise be compared with a null pointer.
        if (read && c.authority) {
            EXPECT_EQ(endpoint.authority(), c.authority);
        } else {
            EXPECT_FALSE(reason.empty()) << c.text;
        }
    }
}

// The region is the label between "iot" and a closing amazonaws.com or amazonaws.com.cn, with at
// least one label before "iot". Any other host gives an empty string, so the caller has to get the
// region elsewhere.
TEST(Endpoint, RegionOfAnIotDataEndpoint) {
    struct Case {
        const char* host;
        const char* region;
    };
    const Case cases[] = {
        {"abc123-ats.iot.eu-west-1.amazonaws.com", "eu-west-1"},
        {"abc123.iot.cn-north-1.amazonaws.com.cn", "cn-north-1"},
        {"a.b.iot.us-gov-west-1.amazonaws.com", "us-gov-west-1"},
        {"iot.eu-west-1.amazonaws.com", ""},  // the control plane, no account prefix
        {"abc.iot-fips.us-east-1.amazonaws.com", ""},
        {"abc.iot.eu-west-1.amazonaws.com.example", ""},
        {"abc.iot.eu-west-1.example.com", ""},
        {"abc.iot.amazonaws.com", ""},
        {"localhost", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iot::endpointRegion(c.host), c.region) << c.host;
    }
}

TEST(MqttUrl, TheTokenFollowsTheSignatureAndIsNotSigned) {
    iot::Endpoint endpoint;
    std::string reason;
    ASSERT_TRUE(iot::parseEndpoint("abc123-ats.iot.eu-west-1.amazonaws.com", endpoint, reason));
    const std::string keyId = "ASIAEXAMPLEKEY";
    const std::string secret = "secret/key+with=signs";
    const std::string token = "IQoJb3+Jp/ZX==";
    const std::string otherToken = "another-token";
    // 1700000000 is 2023-11-14 22:13:20 UTC, which gives both the day in the credential scope and
    // X-Amz-Date.
    const auto url = iot::mqttUrl(endpoint, "eu-west-1", {keyId, secret, token}, 1700000000);
    const std::string head =
        "wss://abc123-ats.iot.eu-west-1.amazonaws.com/mqtt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
        "&X-Amz-Credential=ASIAEXAMPLEKEY%2F20231114%2Feu-west-1%2Fiotdevicegateway%2Faws4_request"
        "&X-Amz-Date=20231114T221320Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature=";
    // An assertion, because the substr calls below start at the end of this prefix and would throw
    // on a shorter URL.
    ASSERT_EQ(url.substr(0, head.size()), head);
    // An HMAC-SHA256 value has 32 bytes, so 64 lower-case hex digits.
    const auto signature = url.substr(head.size(), 64);
    EXPECT_EQ(signature.find_first_not_of("0123456789abcdef"), std::string::npos) << signature;
    // The token comes last and percent-encoded: "+" becomes %2B, "/" %2F and "=" %3D. A bare "+"
    // could be read as a space.
    EXPECT_EQ(url.substr(head.size() + 64), "&X-Amz-Security-Token=IQoJb3%2BJp%2FZX%3D%3D");
    // Another token, the same signature; another second, another signature.
    const auto sameSigned = iot::mqttUrl(endpoint, "eu-west-1", {keyId, secret, otherToken}, 1700000000);
    // Equal up to and including the signature, although the token differs.
    EXPECT_EQ(sameSigned.substr(0, head.size() + 64), url.substr(0, head.size() + 64));
    const auto later = iot::mqttUrl(endpoint, "eu-west-1", {keyId, secret, token}, 1700000001);
    EXPECT_NE(later.find("X-Amz-Date=20231114T221321Z"), std::string::npos);
    // One second more changes X-Amz-Date, which is signed, so the earlier signature must not
    // appear again.
    EXPECT_EQ(later.find(signature), std::string::npos);
}

}  // namespace
