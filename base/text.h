// Checks and clean-ups of text that comes from outside (the service, a file,
// the command line), each named for what it lets through.
#pragma once

#include <string>

namespace base {

// `text` on one line: every control character (below 0x20, and DEL) becomes
// a blank.
std::string oneLine(const std::string& text);

// No white space and no control character; bytes from 0x80 on pass. What the
// token listing can hold as one value.
bool isOneWord(const std::string& text);

// Printable ASCII without the blank (0x21 to 0x7e) only. What a token is made of.
bool isPrintableWord(const std::string& text);

// `text` with every byte that isPrintableWord() would refuse dropped.
std::string printableWordOnly(const std::string& text);

}  // namespace base
