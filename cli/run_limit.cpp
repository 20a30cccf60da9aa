#include "cli/run_limit.h"

#include "base/lines.h"

#include <cstring>
#include <sys/time.h>
#include <unistd.h>

namespace {

extern "C" void onAlarm(int /*signal*/) {
    // Only async-signal-safe calls: one write, then immediate termination.
    const ssize_t written = write(2, base::text::alarmMessage, sizeof base::text::alarmMessage - 1);
    (void)written;
    _exit(255);
}

}  // namespace

void armRunLimit() {
    // The handler first: an alarm must never meet the default action.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    alarm(runLimitSeconds);
}

long runLimitLeftMs() {
    // alarm() runs the ITIMER_REAL timer.
    struct itimerval timer;
    if (getitimer(ITIMER_REAL, &timer) != 0) {
        return 0;
    }
    return static_cast<long>(timer.it_value.tv_sec) * 1000 + timer.it_value.tv_usec / 1000;
}

RunLimitHold::RunLimitHold() {
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarmOnly, &previous_);
}

RunLimitHold::~RunLimitHold() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
