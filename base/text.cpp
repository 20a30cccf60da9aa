#include "base/text.h"

#include <algorithm>

namespace base {

namespace {

bool isControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f;
}

bool isPrintableNonBlank(unsigned char byte) {
    return byte > ' ' && byte < 0x7f;
}

}  // namespace

std::string oneLine(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (isControl(static_cast<unsigned char>(c))) {
            c = ' ';
        }
    }
    return out;
}

bool isOneWord(const std::string& text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == ' ' || isControl(byte);
    });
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
