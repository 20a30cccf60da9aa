#include "base/lines.h"

#include "base/real_time.h"
#include "base/text.h"

#include <date/date.h>

#include <chrono>
#include <iostream>

const std::string debugPrefix = "DEBUG - ";

namespace base {

namespace {

// One line, in one write: standard error has no buffer, so each piece handed
// to it separately would be a write of its own.
void errorLine(std::string line) {
    line += '\n';
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cerr.flush();
}

}  // namespace

void diagnosticLine(const std::string& text) {
    errorLine(debugPrefix + text);
}

void plainLine(const std::string& text) {
    errorLine(text);
}

void emptyLine() {
    std::cerr << '\n' << std::flush;
}

void traceLine(const char* tag, const std::string& message) {
    // UTC from 64-bit counts: no time_t, which is 32 bits on some targets.
    const auto now = date::floor<std::chrono::milliseconds>(realTimeNow());
    std::string line = "[TRACE] " + date::format("%F %T", now) + ' ' + oneLine(tag) + ": " + oneLine(message) + '\n';
    std::cerr << line << std::flush;
}

}  // namespace base
