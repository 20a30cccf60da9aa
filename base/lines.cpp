#include "base/lines.h"

#include "base/real_time.h"
#include "base/text.h"

#include <date/date.h>

#include <chrono>
#include <iostream>

const std::string debugPrefix = "DEBUG - ";

namespace base {

void resultLine(const std::string& text) {
    std::cout << text << '\n' << std::flush;
}

void resultText(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::cout.write(text.data() + start, static_cast<std::streamsize>(end - start));
        std::cout.flush();
        start = end;
    }
}

void diagnosticLine(const std::string& text) {
    std::cerr << debugPrefix << text << '\n' << std::flush;
}

void plainLine(const std::string& text) {
    std::cerr << text << '\n' << std::flush;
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
