// The trade of a user pool's id token for AWS credentials through an identity
// pool: the pool's id and the login's provider name, the identity id that the
// token file keeps, and the calls in their order.
#pragma once

#include <cstdint>
#include <string>

#include "credentials/identity_client.h"
#include "credentials/identity_wire.h"
#include "awsjson/outcome.h"

namespace credentials {

// True for "REGION:GUID": a region as base::isValidRegion() takes it, a colon,
// and 8-4-4-4-12 hexadecimal digits.
bool isIdentityPoolId(const std::string& text);

// The region of an id that isIdentityPoolId() accepts: the text before the colon.
std::string identityPoolRegion(const std::string& identityPoolId);

// The user pool as a login provider: its token issuer without the scheme,
// "cognito-idp.REGION.amazonaws.com/REGION_SUFFIX" (amazonaws.com.cn for the
// "cn-" regions).
std::string userPoolProvider(const std::string& region, const std::string& poolSuffix);

// An identity id, and the identity pool it belongs to.
struct StoredIdentity {
    std::string identityPoolId;
    std::string identityId;
};

struct ExchangeResult {
    bool succeeded = false;
    Credentials credentials;  // when succeeded
    awsjson::Error error;     // when not
    // What the token file keeps afterwards: the id that was used or fetched,
    // the stored one when nothing better is known, nothing once it was refused.
    StoredIdentity identity;
};

// GetCredentialsForIdentity with the stored identity id when it belongs to
// `identityPoolId`, else with one that GetId fetches. A stored id that the
// service refuses (a client error, not a transient one) is dropped and a new
// one fetched, once; a line on standard error says so. Credentials whose
// Expiration is not after `now` (seconds since the epoch) are a failed
// answer: nothing could use them.
ExchangeResult exchangeLogin(IdentityClient& client, const std::string& identityPoolId, const Logins& logins,
                             const StoredIdentity& stored, std::int64_t now);

}  // namespace credentials
