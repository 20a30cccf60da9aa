// Base64 (RFC 4648): one encoder, one decoder with two modes.
//
// UrlStrict is base64url as tokens carry their parts: the alphabet A-Z a-z
// 0-9 - _, no "=" padding, no length that leaves one character over, and no
// non-zero unused bits in the last character, so each byte string has exactly
// one accepted spelling. Lenient takes the standard or the URL-safe alphabet,
// with or without the padding at the end (what the service's SRP challenge
// may carry). Neither accepts white space or any other character. Nothing is
// read out of bounds, whatever the input.
#pragma once

#include <string>

namespace base {

enum class Base64Mode { UrlStrict, Lenient };

// false, with the reason in `why`, for a text the mode does not accept;
// `bytes` is then left as it was.
bool base64Decode(const std::string& text, Base64Mode mode, std::string& bytes, std::string& why);

// The standard alphabet, with padding.
std::string base64Encode(const std::string& bytes);

}  // namespace base
