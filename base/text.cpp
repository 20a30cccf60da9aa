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

// The length of the valid UTF-8 sequence of a character that is not a
// control at text[at] (1 for ASCII), or 0 when the bytes there are a control
// character or not valid UTF-8 (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t shownCharacter(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return isControl(lead) ? 0 : 1;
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
    // U+0080 to U+009F: the C1 controls.
    if (lead == 0xc2 && byte(at + 1) <= 0x9f) {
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
        // byte at a time (a C1 control is two).
        const std::size_t escaped = static_cast<unsigned char>(text[at]) == 0xc2 && at + 1 < text.size() &&
                                            static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                                            static_cast<unsigned char>(text[at + 1]) <= 0x9f
                                        ? 2
                                        : 1;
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

}  // namespace base
