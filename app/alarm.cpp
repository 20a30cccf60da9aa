/*
 * Bounds a run's time with a one-shot kernel timer whose handler ends the process at once through
 * _exit, so no destructor runs and no buffered output is flushed.
 */
#include "app/alarm.h"

#include <csignal>
#include <cstring>
#include <unistd.h>

extern "C" void onAlarm(int /*signal*/) {
    // Only async-signal-safe calls: one write, then immediate termination.
    static const char message[] = "caught SIGALRM, interrupt";
    const ssize_t written = write(2, message, sizeof message - 1);
    (void)written;
    _exit(255);
}

void armRunLimit() {
    alarm(runLimitSeconds);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
}
