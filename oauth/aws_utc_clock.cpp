#include "oauth/aws_utc_clock.h"

#include "idp/real_time.h"

#include <fstream>
#include <iostream>
#include <limits>
#include <sys/stat.h>

using std::chrono::system_clock;

std::int32_t aws_utc_clock::read_offset(const std::string& path) {
    // Only a regular file is read: opening a FIFO put in its place (the file
    // lives in a directory everyone may write to) would block the run.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    std::ifstream file(path);
    std::int32_t offset = 0;
    if (file.good() && !(file >> offset)) {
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

system_clock::time_point aws_utc_clock::system_now() {
    return idp::RealTimeNow();
}

system_clock::time_point aws_utc_clock::corrected_now() const {
    return apply_offset(system_now(), read_offset(offset_file_));
}

system_clock::time_point aws_utc_clock::now() const {
    const auto corrected = corrected_now();
    std::cerr << "Time (CLOCK) is: " << whole_seconds(corrected) << "\n" << std::flush;
    return corrected;
}
