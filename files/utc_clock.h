// The clock that token verification reads: the system clock corrected to UTC.
//
// The device's system clock may run ahead of or behind UTC; other software on
// the device keeps the difference, in whole minutes (positive: the system clock
// is ahead), as the first number of a text file, /tmp/GMTOffset by default.
// now() reads that file afresh on every call, subtracts the offset from the
// system time and reports the result on standard error as
// "Time (CLOCK) is: <whole seconds since the epoch>". It never fails: a missing
// or unreadable file, or an offset whose correction would not fit the clock,
// counts as offset 0. All arithmetic is 64-bit, also where time_t is 32 bits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace files {

class aws_utc_clock {
public:
    static constexpr const char* defaultOffsetFile = "/tmp/GMTOffset";

    aws_utc_clock() : aws_utc_clock(defaultOffsetFile) {}
    explicit aws_utc_clock(std::string offset_file) : offsetFile_(std::move(offset_file)) {}

    std::chrono::system_clock::time_point now() const;

    // What now() returns, without writing its line: the offset-corrected
    // time for other uses than verification (a timestamp sent to the service).
    std::chrono::system_clock::time_point correctedNow() const;

    // The steps of now(), without its file and clock reads.

    // The first integer of the file, read as `stream >> int32` reads it
    // (leading white space skipped, optional sign, digits up to the first other
    // character); 0 when the file cannot be opened, the read fails or the
    // value does not fit 32 bits. The file is used only when it is a regular
    // file (no symbolic link) owned by root or the effective user that
    // neither group nor others can write (small_file.h); any other file gives
    // 0 and one plain line on standard error that says why it was ignored.
    static std::int32_t readOffset(const std::string& path);
    // systemTime minus offsetMinutes; systemTime itself when the correction
    // would leave the clock's range.
    static std::chrono::system_clock::time_point applyOffset(std::chrono::system_clock::time_point systemTime,
                                                              std::int32_t offsetMinutes);
    // Seconds since the epoch, truncated toward zero.
    static std::int64_t wholeSeconds(std::chrono::system_clock::time_point t);

private:
    std::string offsetFile_;
};

}  // namespace files
