// Checks and clean-ups of text that comes from outside (the service, a file,
// the command line), each named for what it lets through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// `text` made safe to show on one line of a terminal or a log: control
// characters (C0 below 0x20, DEL, the C1 controls U+0080 to U+009F, the line
// and paragraph separators U+2028 and U+2029, and the bidirectional controls
// U+202A to U+202E and U+2066 to U+2069) and every byte that is not part of valid UTF-8 are written as
// "\xNN" escapes; everything else passes as it is. The one place where text
// from outside is made fit for standard output and standard error.
std::string oneLine(const std::string& text);

// Valid UTF-8 without white space and without the control characters that
// oneLine() escapes. What the token listing can hold as one value.
bool isOneWord(const std::string& text);

// Printable ASCII without the blank (0x21 to 0x7e) only. What a token is made of.
bool isPrintableWord(const std::string& text);

// `text` with every byte that isPrintableWord() would refuse dropped.
std::string printableWordOnly(const std::string& text);

// The number that `text` writes when it is 1 to `maxDigits` decimal digits
// and nothing else (`maxDigits` at most 18: no overflow); else nothing.
std::optional<std::int64_t> decimalDigits(std::string_view text, std::size_t maxDigits);

}  // namespace base
