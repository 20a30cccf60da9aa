#include "files/utc_clock.h"

#include "base/real_time.h"
#include "base/lines.h"
#include "files/small_file.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

using base::plainLine;
using std::chrono::system_clock;

namespace files {

namespace {

// The offset's number comes first; what lies beyond this many bytes is never
// looked at.
constexpr std::size_t offsetFileReadBytes = 64 * 1024;

}  // namespace

std::int32_t aws_utc_clock::readOffset(const std::string& path) {
    // The file lives in a directory where everyone can create files: it is
    // trusted only from root or this user, and only when no one else can
    // change it.
    FileRules rules{offsetFileReadBytes};
    rules.followLinks = false;
    rules.ownerRootOrUser = true;
    rules.cutAtMax = true;
    std::string text;
    FileProblem problem;
    if (!readSmallFile(path, rules, text, problem)) {
        if (!problem.cannotOpen) {
            plainLine("ignoring clock offset file " + path + ": " + problem.reason, base::Priority::Warning);
        }
        return 0;
    }
    // Blanks, an optional sign and decimal digits; whatever follows them is
    // ignored. No number, or one beyond 32 bits, is no offset.
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long offset = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE || offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(offset);
}

system_clock::time_point aws_utc_clock::applyOffset(system_clock::time_point systemTime,
                                                     std::int32_t offsetMinutes) {
    using rep = system_clock::rep;
    constexpr rep perMinute = std::chrono::duration_cast<system_clock::duration>(std::chrono::minutes(1)).count();
    constexpr rep most = std::numeric_limits<rep>::max();
    constexpr rep least = std::numeric_limits<rep>::min();
    const rep offset = offsetMinutes;
    if (offset > most / perMinute || offset < least / perMinute) {
        return systemTime;
    }
    const rep correction = offset * perMinute;
    const rep t = systemTime.time_since_epoch().count();
    if ((correction > 0 && t < least + correction) || (correction < 0 && t > most + correction)) {
        return systemTime;
    }
    return system_clock::time_point(system_clock::duration(t - correction));
}

std::int64_t aws_utc_clock::wholeSeconds(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t>>(t.time_since_epoch()).count();
}

system_clock::time_point aws_utc_clock::correctedNow() const {
    // The real-time clock read with 64-bit seconds also where time_t is 32
    // bits, so that it stays right after 2038.
    return applyOffset(base::realTimeNow(), readOffset(offsetFile_));
}

system_clock::time_point aws_utc_clock::now() const {
    const auto corrected = correctedNow();
    plainLine("Time (CLOCK) is: " + std::to_string(wholeSeconds(corrected)));
    return corrected;
}

}  // namespace files
