// The secret of a remembered device and its verifier.
#include "signin/device_srp.h"

#include <gtest/gtest.h>

#include "base/base64.h"

#include <string>

namespace {

TEST(DeviceSecret, VerifierMatchesAnIndependentComputation) {
    // Salt 0x80 01 02 .. 0f: its first bit set, so pad() puts a zero byte in
    // front. The verifier was computed with the tests' own pool peer (Python),
    // whose math amazon-cognito-identity-js accepts.
    std::string salt(1, '\x80');
    for (char c = 1; c < 16; ++c) {
        salt += c;
    }
    oauth::DeviceSecret secret;
    oauth::deviceSecretOf("-grp0Key", "us-east-1_0000-dev", "device-pass-word", salt, secret);
    EXPECT_EQ(secret.salt, "AIABAgMEBQYHCAkKCwwNDg8=");
    EXPECT_EQ(secret.passwordVerifier,
              "TiyeYN+0WQQ+C+tEBwmakN7WhCE6m8geUq+Dm5BIh30W2qVFRRwkIyjC5YtS0umy8R9LFylxvRPDe1tWtRRxJzVmDk4dLfbu3B3vUuz4"
              "l5j6E/hAkFo6YEsrW6mV/6TiiLVAb2B3HAEX9UITwzlcEJvNyVKqOkve9IfVd6rFzT9JWrhfHhL9J1ESVUMwSCaADdFTEpd9WV1nkNRnzZvh"
              "YxFYnyJVmOmH99brlfder4m7bgOquoBndV5x2wzm5SqTCOoSG749dF8Sb4ur9eJMm0b90VI2Bof3MY9GW6kY99x8Cfk0kGY6tX1PvUgR6tJq"
              "x6PwnLoBuUxHKk8sMbbJnOEuh/Z3VzTpZlBRggQKWYzU/GUMEXkwhALaqwQYo8gCSxHX0DTNqqKLljbXr2RNfCLmHH3cAQUgTPQLVmfZif6e"
              "wsiLiNj5vB5Z9pxchsdWoZCq1Fblc3h6cvOXrh+OWlDe0VUS7Omy1YTZfxoIYPlw42l6prDIh9/fSucxPQDi");
}

TEST(DeviceSecret, EachNewSecretIsFresh) {
    oauth::DeviceSecret first;
    oauth::DeviceSecret second;
    oauth::newDeviceSecret("-grp0Key", "us-east-1_0000-dev", first);
    oauth::newDeviceSecret("-grp0Key", "us-east-1_0000-dev", second);
    std::string bytes;
    std::string why;
    ASSERT_TRUE(base::base64Decode(first.password.get(), base::Base64Mode::Lenient, bytes, why)) << why;
    EXPECT_EQ(bytes.size(), 40u);
    ASSERT_TRUE(base::base64Decode(first.salt, base::Base64Mode::Lenient, bytes, why)) << why;
    EXPECT_GE(bytes.size(), 16u);
    EXPECT_NE(first.password.get(), second.password.get());
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.passwordVerifier, second.passwordVerifier);
}

}  // namespace
