/*
 * Decodes base64url in one pass: sextet() gives six bits for each character, and
 * base64url_decode() collects them and takes off a byte whenever eight are there.
 */
#include "jwt/base64url.h"

#include <stdexcept>

namespace jwt {

namespace {

// Value of a base64url character, or -1 outside the alphabet.
int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

}  // namespace

std::string base64url_decode(const std::string& text) {
    // One character left over carries six bits, too few for a byte.
    if (text.size() % 4 == 1) {
        throw std::invalid_argument("base64url text has an impossible length");
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned long bits = 0;  // pending bits, at most 6 + 6 fit before a byte is taken
    int nbits = 0;
    for (char ch : text) {
        const int v = sextet(static_cast<unsigned char>(ch));
        if (v < 0) {
            throw std::invalid_argument("base64url text holds a character outside its alphabet");
        }
        // "QQ" gives 16 and 16: 16 * 64 + 16 = 1040 in 12 bits. The top eight are 65, "A", and the
        // low four stay pending as 0.
        bits = (bits << 6) | static_cast<unsigned long>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<char>((bits >> nbits) & 0xFFu));
            bits &= (1ul << nbits) - 1;
        }
    }
    // "QR" also yields "A" but leaves 1 pending, so it is refused.
    if (bits != 0) {
        throw std::invalid_argument("base64url text has non-zero trailing bits");
    }
    return out;
}

}  // namespace jwt
