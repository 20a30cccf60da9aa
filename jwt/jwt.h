// The token layer: decoding of JSON Web Tokens and RS256 signature checking.
//
// What it offers: jwt::decode() takes a token text apart into its header and
// payload claims and its signature bytes, trusting nothing (decode.h, claim.h,
// base64url.h); jwt::algorithm::rs256 checks a signature under an RSA public
// key or certificate (rs256.h), or under a key given as a JWK or picked from a
// JWK set by the token's kid (jwk.h). What it promises: malformed input of any kind
// raises and never crashes; a token is never trusted by decoding alone (the
// verifier in oauth/verifier.h decides); the kinds of failure are separate
// exception types (exceptions.h).
#pragma once

#include "jwt/base64url.h"
#include "jwt/claim.h"
#include "jwt/decode.h"
#include "jwt/exceptions.h"
#include "jwt/json.h"
#include "jwt/jwk.h"
#include "jwt/rs256.h"
