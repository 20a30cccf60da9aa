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

namespace base {

// UTC as the system clock shows it, nanoseconds since the epoch.
std::chrono::system_clock::time_point realTimeNow();

}  // namespace base
