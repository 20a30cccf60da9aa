#include "oauth/aws_utc_clock.h"

#include "idp/real_time.h"
#include "oauth/descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using std::chrono::system_clock;

namespace {

// The offset's number comes first; what lies beyond this many bytes is never
// looked at.
constexpr std::size_t offsetFileReadBytes = 64 * 1024;

std::int32_t ignored(const std::string& path, const std::string& why) {
    std::cerr << "ignoring clock offset file " << path << ": " << why << "\n" << std::flush;
    return 0;
}

}  // namespace

std::int32_t aws_utc_clock::read_offset(const std::string& path) {
    // The file lives in a directory where everyone can create files: it is
    // opened once, following no link and without blocking on a FIFO, and
    // trusted only from root or this user, and only when no one else can
    // change it.
    const oauth::Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        return errno == ELOOP ? ignored(path, "a symbolic link") : 0;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        return 0;
    }
    if (!S_ISREG(st.st_mode)) {
        return ignored(path, "not a regular file");
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        return ignored(path, "owned by uid " + std::to_string(st.st_uid) + ", neither root nor this user");
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return ignored(path, "writable by group or others");
    }
    std::string text(offsetFileReadBytes, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = read(fd.get(), &text[filled], text.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);
    std::istringstream stream(text);
    std::int32_t offset = 0;
    if (!(stream >> offset)) {
        offset = 0;  // a failed or out-of-range read may have stored a limit
    }
    return offset;
}

system_clock::time_point aws_utc_clock::apply_offset(system_clock::time_point system_time,
                                                     std::int32_t offset_minutes) {
    using rep = system_clock::rep;
    constexpr rep per_minute = std::chrono::duration_cast<system_clock::duration>(std::chrono::minutes(1)).count();
    constexpr rep most = std::numeric_limits<rep>::max();
    constexpr rep least = std::numeric_limits<rep>::min();
    const rep offset = offset_minutes;
    if (offset > most / per_minute || offset < least / per_minute) {
        return system_time;
    }
    const rep correction = offset * per_minute;
    const rep t = system_time.time_since_epoch().count();
    if ((correction > 0 && t < least + correction) || (correction < 0 && t > most + correction)) {
        return system_time;
    }
    return system_clock::time_point(system_clock::duration(t - correction));
}

std::int64_t aws_utc_clock::whole_seconds(system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t>>(t.time_since_epoch()).count();
}

system_clock::time_point aws_utc_clock::corrected_now() const {
    // The real-time clock read with 64-bit seconds also where time_t is 32
    // bits, so that it stays right after 2038.
    return apply_offset(idp::RealTimeNow(), read_offset(offset_file_));
}

system_clock::time_point aws_utc_clock::now() const {
    const auto corrected = corrected_now();
    std::cerr << "Time (CLOCK) is: " << whole_seconds(corrected) << "\n" << std::flush;
    return corrected;
}
