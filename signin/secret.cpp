/*
 * Computes the keyed hash over user name and client id, joined in that order without a separator.
 */
#include "signin/secret.h"

#include "base/base64.h"
#include "base/digest.h"

namespace oauth {

std::string secretHash(const std::string& clientSecret, const std::string& userName, const std::string& clientId) {
    return base::base64Encode(base::hmacSha256(clientSecret, userName + clientId));
}

}  // namespace oauth
