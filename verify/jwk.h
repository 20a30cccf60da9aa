// Keys as a user pool publishes them: a JSON Web Key (RFC 7517) or a JWK set
// ({"keys":[...]}), besides the PEM public key and the certificate that rs256
// reads.
//
// rs256_for_kid() takes a key text in any of these forms and gives the RS256
// algorithm for a token whose header names the key `kid` (std::nullopt when
// it names none). A text whose first non-blank character is "{" is JSON
// (read with the depth limit of json.h); anything else goes to rs256 as PEM.
// - A JWK must have "kty" "RSA" and "n" and "e" in strict base64url (neither
//   empty); "alg", when present, must be "RS256" and "use", when present,
//   "sig". Its own "kid" is not compared: a single key is the key to use. The
//   key is built from n and e through OpenSSL's parameters, never through PEM.
// - From a JWK set the key is the first whose "kid" equals the token's; a
//   token without kid takes the set's only RSA key when it has exactly one.
// Every key that cannot be used, for whatever reason, raises rsa_exception
// with one line that says what is wrong in words a user can act on (kids
// taken from the token or the set are quoted, with anything unprintable
// escaped and long ones cut). OpenSSL's error queue is left empty.
#pragma once

#include "verify/rs256.h"

#include <functional>
#include <optional>
#include <string>

namespace jwt {

algorithm::rs256 rs256_for_kid(const std::string& key_text, const std::optional<std::string>& kid);

// The same, with the token's kid read by `kid_of` only when the key text is a
// JWK set: a PEM key or a single JWK is the key to use, whatever the token's
// header says beyond its algorithm.
algorithm::rs256 rs256_for_kid(const std::string& key_text,
                               const std::function<std::optional<std::string>()>& kid_of);

// `text` in double quotes, for a message: printable ASCII as it is ("\" and
// '"' escaped), other bytes as \xNN, cut after 64 bytes with "...".
std::string quoted(const std::string& text);

}  // namespace jwt
