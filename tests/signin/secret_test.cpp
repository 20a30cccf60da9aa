// The client secret's SECRET_HASH, against a value another implementation
// computed, and the HMACs under it against their RFCs' vectors.
#include <gtest/gtest.h>

#include "signin/secret.h"

namespace {

TEST(SecretHash, MatchesPythonHmac) {
    // python3 -c 'import hmac,hashlib,base64; print(base64.b64encode(hmac.new(b"client-secret-0123",
    //   b"device-0001"+b"3ea0e16573f64e97b167797253", hashlib.sha256).digest()).decode())'
    EXPECT_EQ(oauth::secretHash("client-secret-0123", "device-0001", "3ea0e16573f64e97b167797253"),
              "lrb9yTLrK2eEBSY5vnFElaTdUnQDTHvXgm0UfpOWb2g=");
}

// RFC 2202 and RFC 4231 test cases: both digests go through one HMAC helper,
// which must hand each its own digest.
TEST(Hmac, Rfc2202AndRfc4231Vectors) {
    const std::string key(20, '\x0b');
    const auto hex = [](const std::string& bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    EXPECT_EQ(hex(oauth::hmacSha1(key, "Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hex(oauth::hmacSha256(key, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(oauth::hmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

}  // namespace
