// The user pool's rules for an access token, over the generic verifier: an
// RS256 signature under the pool's key, the pool's issuer, an access token
// ("token_use", when present, is "access"), of the app client when one is
// named, not expired by the offset-corrected clock (files/utc_clock.h).
// When the services' clock is known to differ from it, the verdict on their
// clock is told too where it differs.
#pragma once

#include <cstdint>
#include <string>

namespace jwt {

// "https://cognito-idp.us-east-1.amazonaws.com/": the issuer base of an empty region.
extern const std::string issuerBaseUrl;

// The issuer base for a region: the user-pool service's address in that
// region, ending in "/". An empty region keeps issuerBaseUrl.
std::string issuerBaseFor(const std::string& regionId);

// Checks `token` with the key of `publicKey` (PEM, certificate, JWK, or the
// key of a JWK set that the token's kid names; "@path" reads any of them from
// a file), the issuer of regionId and userPoolId (the part of the pool id
// after the underscore), and client_id when clientId is not empty. Writes the
// issuer and key lines, the times compared (on standard output) and, for a
// token that does not pass, why, on standard error; never raises. With
// `serviceAhead` (seconds the services' clock runs ahead of the
// offset-corrected clock; awsjson/service_clock.h) other than 0, the times
// are compared once more on the services' clock, silently, and when that
// verdict differs one line on standard error says it ("on the service's
// clock the access token is valid", or "is NOT valid"); the answer stays the
// offset-corrected clock's.
bool verifyToken(const std::string& token, const std::string& regionId, const std::string& userPoolId,
                 const std::string& publicKey, const std::string& clientId, std::int64_t serviceAhead = 0);

}  // namespace jwt
