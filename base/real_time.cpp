#include "base/real_time.h"

#include <cstdint>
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

}  // namespace base
