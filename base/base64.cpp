/*
 * Converts between byte strings and Base64 text by moving six-bit groups through an integer. The
 * decoder settles padding and length first, then maps each character with sextet() and emits a
 * byte whenever eight bits are pending. The encoder takes three bytes at a time and pads the
 * remainder.
 */
#include "base/base64.h"

namespace base {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a character in the mode's alphabet, or -1 outside it.
int sextet(unsigned char c, Base64Mode mode) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-' || (c == '+' && mode == Base64Mode::Lenient)) {
        return 62;
    }
    if (c == '_' || (c == '/' && mode == Base64Mode::Lenient)) {
        return 63;
    }
    return -1;
}

}  // namespace

bool base64Decode(const std::string& text, Base64Mode mode, std::string& bytes, std::string& why) {
    const bool strict = mode == Base64Mode::UrlStrict;
    std::size_t length = text.size();
    std::size_t padding = 0;
    // Lenient: no padding, or what completes the last group of four.
    while (!strict && length > 0 && text[length - 1] == '=' && padding < 2) {
        --length;
        ++padding;
    }
    // One character over a group of four carries 6 bits, too few for a byte. Padding, if present,
    // must fill the group: "QQ==" passes with 2 + 2, "QQ=" fails with 2 + 1.
    if (length % 4 == 1 || (padding > 0 && (length + padding) % 4 != 0)) {
        why = "base64 text has an impossible length";
        return false;
    }
    std::string out;
    out.reserve(length / 4 * 3 + 2);
    unsigned long bits = 0;  // pending bits: at most 6 + 6 before a byte is taken
    int nbits = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int v = sextet(static_cast<unsigned char>(text[i]), mode);
        if (v < 0) {
            why = "base64 text holds a character outside its alphabet";
            return false;
        }
        bits = (bits << 6) | static_cast<unsigned long>(v);
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out.push_back(static_cast<char>((bits >> nbits) & 0xFFu));
            // Drops the bits already emitted, so that after the loop `bits` holds just the unused
            // tail that the strict check looks at.
            bits &= (1ul << nbits) - 1;
        }
    }
    // "QQ" decodes to "A" with four zero bits left. "QR" would give the same byte but leaves 0001,
    // so strict mode refuses it.
    if (strict && bits != 0) {
        why = "base64 text has non-zero trailing bits";
        return false;
    }
    bytes = std::move(out);
    return true;
}

std::string base64Encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
        // neighbours. "Man" is 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        const unsigned long group = static_cast<unsigned long>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) {
            out += alphabet[(group >> shift) & 0x3F];
        }
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned long group = static_cast<unsigned long>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) {
            group |= static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==",
        // "Ma" becomes "TWE=".
        out += alphabet[(group >> 18) & 0x3F];
        out += alphabet[(group >> 12) & 0x3F];
        out += left == 2 ? alphabet[(group >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace base
