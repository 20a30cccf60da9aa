// Test helpers: builds signed tokens with the test key pair in tests/data.
#pragma once

#include <string>

namespace token_maker {

// Contents of a file in tests/data.
std::string fixture(const std::string& name);

// base64url without padding, written independently of the decoder under test.
std::string b64url(const std::string& bytes);

// RS256 signature of `input` under the private key PEM text.
std::string sign(const std::string& input, const std::string& private_pem);

// The JSON members "kty":"RSA","n":..,"e":.. of the RSA public key in the PEM
// fixture `name`, read out of the loaded key by OpenSSL (not through the code
// under test); for a JWK text such as "{" + jwk_members(..) + "}".
std::string jwk_members(const std::string& name);

// header.payload.signature, the two JSON texts encoded as given and signed with
// the test private key.
std::string token(const std::string& header_json, const std::string& payload_json);

}  // namespace token_maker
