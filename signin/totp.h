// Authenticator codes (RFC 6238 TOTP, as authenticator apps and the user
// pool's software tokens make them): HMAC-SHA1 over the number of 30-second
// steps since the epoch, truncated as RFC 4226 says to 6 decimal digits; and
// the base32 text (RFC 4648) in which the pool hands out the secret.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace oauth {

constexpr std::int64_t totpStepSeconds = 30;

// The bytes of a base32 secret into `bytes`. Spaces, lower case and '='
// padding at the end are accepted; false, with `bytes` left empty, for any
// other character, a length that no byte count gives, or no digits at all.
bool decodeBase32(const std::string& text, std::string& bytes);

// The step that holds the time `unixSeconds` (floor division, so that times
// before the epoch fall in negative steps).
std::int64_t totpStep(std::int64_t unixSeconds);

// The step of a time point.
std::int64_t totpStep(std::chrono::system_clock::time_point time);

// The 6-digit code of `step` under the secret's bytes `key`, with its leading
// zeros. A secret, like the key.
std::string totpCode(const std::string& key, std::int64_t step);

}  // namespace oauth
