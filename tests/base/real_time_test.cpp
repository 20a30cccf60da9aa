// The 64-bit read of the real-time clock against the C++ library's own.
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

}  // namespace
