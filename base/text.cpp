#include "base/text.h"

#include <algorithm>
#include <cstddef>

namespace base {

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

bool isPrintableNonBlank(unsigned char byte) {
    return byte > ' ' && byte < 0x7f;
}

// Whether the valid UTF-8 sequence of `length` bytes at text[at] is a
// control that is not ASCII: the C1 controls (U+0080 to U+009F), the line
// and paragraph separators (U+2028, U+2029) and the bidirectional controls
// (U+202A to U+202E, U+2066 to U+2069), which can reorder what a terminal
// shows.
bool isControlCharacter(const std::string& text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2) {
        return byte(0) == 0xc2 && byte(1) <= 0x9f;
    }
    if (length == 3 && byte(0) == 0xe2) {
        return (byte(1) == 0x80 && byte(2) >= 0xa8 && byte(2) <= 0xae) ||
               (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9);
    }
    return false;
}

// The length of the valid UTF-8 sequence of one character at text[at] (1
// for ASCII), or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
std::size_t validLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// The length of the character at text[at] when it may be shown as it is, or
// 0 when it is a control character or not valid UTF-8.
std::size_t shownCharacter(const std::string& text, std::size_t at) {
    const std::size_t length = validLength(text, at);
    if (length == 0 || (length == 1 && isControl(static_cast<unsigned char>(text[at]))) ||
        isControlCharacter(text, at, length)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string oneLine(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = shownCharacter(text, at);
        if (length > 0) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // A control character or a byte outside valid UTF-8: escaped, one
        // byte at a time (a control outside ASCII is two or three).
        const std::size_t valid = validLength(text, at);
        const std::size_t escaped = valid > 1 && isControlCharacter(text, at, valid) ? valid : 1;
        for (std::size_t i = 0; i < escaped; ++i) {
            const auto byte = static_cast<unsigned char>(text[at + i]);
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
        at += escaped;
    }
    return out;
}

bool isOneWord(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t length = shownCharacter(text, at);
        if (length == 0 || text[at] == ' ') {
            return false;
        }
        at += length;
    }
    return true;
}

bool isPrintableWord(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return isPrintableNonBlank(static_cast<unsigned char>(c)); });
}

std::string printableWordOnly(const std::string& text) {
    std::string out;
    std::copy_if(text.begin(), text.end(), std::back_inserter(out),
                 [](char c) { return isPrintableNonBlank(static_cast<unsigned char>(c)); });
    return out;
}

std::optional<std::int64_t> decimalDigits(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits || maxDigits > 18) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace base
