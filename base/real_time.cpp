#include "base/real_time.h"

#include <date/date.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

#ifdef SYS_clock_gettime64
#include <linux/time_types.h>
#endif

namespace base {

namespace {

std::chrono::system_clock::time_point fromParts(std::int64_t seconds, std::int64_t nanoseconds) {
    using std::chrono::system_clock;
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace

std::chrono::system_clock::time_point realTimeNow() {
#ifdef SYS_clock_gettime64
    // Only 32-bit ABIs define this call; their time_t may still be 32 bits.
    if (sizeof(std::time_t) < sizeof(std::int64_t)) {
        __kernel_timespec wide{};
        if (syscall(SYS_clock_gettime64, CLOCK_REALTIME, &wide) == 0) {
            return fromParts(wide.tv_sec, wide.tv_nsec);
        }
        // A kernel older than 5.1 has no 64-bit call: its 32-bit clock is all
        // there is, and that clock is right until 2038.
    }
#endif
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return fromParts(now.tv_sec, now.tv_nsec);
}

CivilTime civilTime(std::int64_t seconds) {
    using Seconds = std::chrono::duration<std::int64_t>;
    const date::sys_time<Seconds> time{Seconds{seconds}};
    const auto day = date::floor<date::days>(time);
    const date::year_month_day ymd(day);
    const date::hh_mm_ss<Seconds> clock(time - day);
    return CivilTime{static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()),
                     date::weekday(day).c_encoding(),
                     static_cast<unsigned>(clock.hours().count()),
                     static_cast<unsigned>(clock.minutes().count()),
                     static_cast<unsigned>(clock.seconds().count())};
}

std::int64_t secondsOfCivil(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                            unsigned second) {
    const date::sys_days days{date::year_month_day{date::year{static_cast<int>(year)}, date::month{month},
                                                   date::day{day}}};
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + hour * 3600LL + minute * 60LL +
           second;
}

std::string dateTimeText(std::chrono::system_clock::time_point t, int fractionDigits) {
    // Whole seconds rounded down and what is left, in integers: the ends of
    // the clock's range are printable too.
    constexpr std::int64_t perSecond = 1000000000;
    const std::int64_t count = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    std::int64_t seconds = count / perSecond;
    std::int64_t nanoseconds = count % perSecond;
    if (nanoseconds < 0) {
        seconds -= 1;
        nanoseconds += perSecond;
    }
    const CivilTime c = civilTime(seconds);
    // The year has at least four digits, after its sign when it is negative.
    char text[96];
    const int length = std::snprintf(text, sizeof text, c.year < 0 ? "%05lld" : "%04lld", static_cast<long long>(c.year));
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "-%02u-%02u %02u:%02u:%02u.%09lld",
                  c.month, c.day, c.hour, c.minute, c.second, static_cast<long long>(nanoseconds));
    const std::size_t digits = fractionDigits <= 0 ? 0 : fractionDigits >= 9 ? 9 : static_cast<std::size_t>(fractionDigits);
    return std::string(text, static_cast<std::size_t>(length) + 15 + (digits == 0 ? 0 : 1 + digits));
}

}  // namespace base
