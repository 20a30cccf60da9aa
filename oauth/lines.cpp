/*
 * The writers pass text to std::cerr unchanged, so a line feed inside it starts a further line
 * without prefix.
 */
#include "oauth/lines.h"

#include <iostream>

const std::string debugPrefix = "DEBUG - ";

namespace oauth {

void diagnosticLine(const std::string& text) {
    std::cerr << debugPrefix << text << '\n' << std::flush;
}

void plainLine(const std::string& text) {
    std::cerr << text << '\n' << std::flush;
}

void emptyLine() {
    std::cerr << '\n' << std::flush;
}

}  // namespace oauth
