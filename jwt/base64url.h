// Strict base64url decoding (RFC 4648 section 5) of the three parts of a token.
//
// Only the alphabet A-Z a-z 0-9 - _ is accepted, without "=" padding, as tokens
// carry their parts. A length that leaves one character over (length % 4 == 1)
// and a last character whose unused low bits are not zero are refused, so each
// byte string has exactly one accepted spelling. Any other input raises
// std::invalid_argument; nothing is read out of bounds.
#pragma once

#include <string>

namespace jwt {

std::string base64url_decode(const std::string& text);

}  // namespace jwt
