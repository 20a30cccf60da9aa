// The three kinds of line the tool writes on standard error: a diagnostic line
// (debugPrefix + text), a plain line and an empty line. Each ends with a line
// feed and a flush, so that the lines interleave in order with standard output.
#pragma once

#include <string>

extern const std::string debugPrefix;  // "DEBUG - "

namespace oauth {

void diagnosticLine(const std::string& text);
void plainLine(const std::string& text);
void emptyLine();

}  // namespace oauth
