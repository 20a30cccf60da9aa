// The client secret's SECRET_HASH, against a value another implementation
// computed.
#include <gtest/gtest.h>

#include "signin/secret.h"

namespace {

TEST(SecretHash, MatchesPythonHmac) {
    // python3 -c 'import hmac,hashlib,base64; print(base64.b64encode(hmac.new(b"client-secret-0123",
    //   b"device-0001"+b"3ea0e16573f64e97b167797253", hashlib.sha256).digest()).decode())'
    EXPECT_EQ(oauth::secretHash("client-secret-0123", "device-0001", "3ea0e16573f64e97b167797253"),
              "lrb9yTLrK2eEBSY5vnFElaTdUnQDTHvXgm0UfpOWb2g=");
}

}  // namespace
