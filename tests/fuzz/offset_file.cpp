// Fuzz target: the clock-offset file (/tmp/GMTOffset) and the correction of
// the system time by it.
//
// Promises checked: the offset is the file's first integer as formatted input
// reads one (leading white space, an optional sign, decimal digits), and 0
// when there is none or it does not fit 32 bits; the correction subtracts the
// offset in minutes exactly, or leaves the time alone when the result would
// leave the clock's range; nothing in either step overflows.
#include "fuzz_support.h"

#include "files/utc_clock.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// What `stream >> int32` yields, or 0 when it fails; written apart from the
// reader under test.
std::int32_t expectedOffset(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return 0;
    }
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > std::int64_t{1} << 32) {
            return 0;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile file("offset_file");
    // The first eight bytes, when there are eight, are the system time in
    // nanoseconds; the rest is the file.
    std::int64_t ticks = 1700000000LL * 1000000000LL;
    if (size >= sizeof ticks) {
        std::memcpy(&ticks, data, sizeof ticks);
        data += sizeof ticks;
        size -= sizeof ticks;
    }
    const std::string text = fuzz::text(data, size);
    file.write(text);

    const std::int32_t offset = files::aws_utc_clock::readOffset(file.path());
    FUZZ_CHECK(offset == expectedOffset(text));

    using std::chrono::system_clock;
    const system_clock::time_point systemTime{system_clock::duration(ticks)};
    const auto corrected = files::aws_utc_clock::applyOffset(systemTime, offset);
    std::int64_t correction = 0;
    std::int64_t wanted = 0;
    const bool fits = !__builtin_mul_overflow(static_cast<std::int64_t>(offset), std::int64_t{60000000000}, &correction) &&
                      !__builtin_sub_overflow(ticks, correction, &wanted);
    FUZZ_CHECK(corrected.time_since_epoch().count() == (fits ? wanted : ticks));

    const std::int64_t seconds = files::aws_utc_clock::wholeSeconds(corrected);
    FUZZ_CHECK(seconds == corrected.time_since_epoch().count() / 1000000000);
    return 0;
}
