// The system's real-time clock, read through 64 bits on every target.
//
// Where the C library's time_t is 32 bits (Debian armhf), its clock_gettime
// and std::chrono::system_clock::now() fail or wrap once the date passes
// 2038-01-19 03:14:07 UTC. realTimeNow() asks the kernel through its 64-bit
// call there (clock_gettime64, Linux 5.1 and later) and through the ordinary
// clock_gettime where time_t is already 64 bits. Everything in the program
// that needs the current date (token verification, the timestamp sent to the
// service, log lines) reads it here.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace base {

// UTC as the system clock shows it, nanoseconds since the epoch.
std::chrono::system_clock::time_point realTimeNow();

// A moment as a calendar shows it, in UTC (proleptic Gregorian).
struct CivilTime {
    std::int64_t year;
    unsigned month;    // 1 to 12
    unsigned day;      // 1 to 31
    unsigned weekday;  // 0 is Sunday
    unsigned hour;
    unsigned minute;
    unsigned second;
};

// The calendar date and time of `seconds` after the epoch (before it when
// negative).
CivilTime civilTime(std::int64_t seconds);

// The seconds after the epoch of a calendar date and time in UTC; the fields
// are not checked (civilTime() of the result tells whether they named a real
// moment).
std::int64_t secondsOfCivil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second);

// "YYYY-MM-DD HH:MM:SS", then a point and the first `fractionDigits` digits of
// the second (1 to 9; none when 0). The year has at least four digits, after
// a minus sign when it is negative.
std::string dateTimeText(std::chrono::system_clock::time_point t, int fractionDigits);

}  // namespace base
