// The HMACs of base/digest.h against their RFCs' vectors.
#include <gtest/gtest.h>

#include "base/digest.h"

namespace {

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
    EXPECT_EQ(hex(base::hmacSha1(key, "Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
    EXPECT_EQ(hex(base::hmacSha256(key, "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex(base::hmacSha1("Jefe", "what do ya want for nothing?")),
              "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

}  // namespace
