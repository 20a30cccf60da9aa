// The 64-bit read of the real-time clock against the C++ library's own, and
// the date and time as the diagnostic lines and the verification print them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>

#include "base/real_time.h"

namespace {

using std::chrono::system_clock;

TEST(RealTimeNow, AgreesWithTheSystemClock) {
    // Where time_t is 32 bits this compares the kernel's 64-bit call with
    // the C library's 32-bit one, which are right alike before 2038.
    for (int i = 0; i < 100; ++i) {
        const auto before = system_clock::now();
        const auto now = base::realTimeNow();
        const auto after = system_clock::now();
        ASSERT_LE(before, now);
        ASSERT_LE(now, after);
    }
}

TEST(RealTimeNow, KeepsNanosecondsAndA64BitCount) {
    static_assert(sizeof(system_clock::rep) == sizeof(std::int64_t), "the clock's count is 64-bit");
    // Whole-second or microsecond truncation would make every read end in zeros.
    bool finer_than_microseconds = false;
    for (int i = 0; i < 1000 && !finer_than_microseconds; ++i) {
        finer_than_microseconds = base::realTimeNow().time_since_epoch().count() % 1000 != 0;
    }
    EXPECT_TRUE(finer_than_microseconds);
}

TEST(DateTimeText, CalendarAndFractionOnEitherSideOfTheEpoch) {
    const struct {
        std::int64_t nanoseconds;
        int digits;
        const char* text;
    } cases[] = {
        {0, 3, "1970-01-01 00:00:00.000"},
        {1797461674123456789, 9, "2026-12-16 22:54:34.123456789"},
        {1797461674123456789, 3, "2026-12-16 22:54:34.123"},
        {1797461674999999999, 0, "2026-12-16 22:54:34"},
        {2147483648000000001, 9, "2038-01-19 03:14:08.000000001"},
        {951825600000000000, 3, "2000-02-29 12:00:00.000"},
        {-1, 9, "1969-12-31 23:59:59.999999999"},
        {-1, 3, "1969-12-31 23:59:59.999"},
        {-9223372036854775807 - 1, 9, "1677-09-21 00:12:43.145224192"},
        {9223372036854775807, 9, "2262-04-11 23:47:16.854775807"},
    };
    for (const auto& c : cases) {
        const system_clock::time_point t{std::chrono::nanoseconds(c.nanoseconds)};
        EXPECT_EQ(base::dateTimeText(t, c.digits), c.text) << c.nanoseconds;
    }
}

}  // namespace
