#include "cli/run_limit.h"

#include "base/lines.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// How long after the limit the backstop ends a run that is still held.
constexpr long backstopMs = 700;
// How long after the limit a write to standard output or error may wait.
constexpr long writeGraceMs = 200;
// How long the alarm's own message may wait for standard error.
constexpr int messageWaitMs = 100;
// Whether the alarm's message starts with the failure priority, "<3>": set
// from the lines' decision (base/lines.h) before the handler is installed.
volatile std::sig_atomic_t alarmToJournal = 0;

// Only async-signal-safe calls: a wait for room on standard error that cannot
// outlast messageWaitMs, one write, then immediate termination.
void endRun() {
    struct pollfd err = {2, POLLOUT, 0};
    if (poll(&err, 1, messageWaitMs) == 1 && (err.revents & POLLOUT) != 0) {
        // The priority "<3>", then the message, written at once.
        char line[3 + sizeof base::text::alarmMessage] = {'<', '0' + static_cast<int>(base::Priority::Failure), '>'};
        std::memcpy(line + 3, base::text::alarmMessage, sizeof base::text::alarmMessage - 1);
        const std::size_t start = alarmToJournal != 0 ? 0 : 3;
        const ssize_t written = write(2, line + start, sizeof line - 1 - start);
        (void)written;
    }
    _exit(255);
}

extern "C" void onAlarm(int /*signal*/) {
    endRun();
}

// The backstop's timer signal; the same signal sent by anyone else is ignored.
extern "C" void onBackstop(int /*signal*/, siginfo_t* info, void* /*context*/) {
    if (info != nullptr && info->si_code == SI_TIMER) {
        endRun();
    }
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

// A timer on the monotonic clock that fires once, backstopMs after the
// limit, with a signal that no hold blocks. Best effort: without it the
// bounded writes still hold the limit.
void armBackstop() {
    const int signal = SIGRTMIN;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onBackstop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    if (sigaction(signal, &action, nullptr) != 0) {
        return;
    }
    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        return;
    }
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    when.it_value.tv_sec = static_cast<time_t>(runLimitSeconds + backstopMs / 1000);
    when.it_value.tv_nsec = (backstopMs % 1000) * 1000000L;
    timer_settime(timer, 0, &when, nullptr);
}

// Writes to standard output and error wait no longer than writeGraceMs past
// a limit that starts now.
void setWriteDeadline() {
    base::setWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(runLimitSeconds) +
                           std::chrono::milliseconds(writeGraceMs));
}

sigset_t heldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGALRM, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void prepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor: this one.
            const int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                close(opened);
            }
        }
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    install(SIGPIPE, SIG_IGN);
    // The line written before the limit is armed cannot wait longer either.
    setWriteDeadline();
}

void armRunLimit() {
    alarmToJournal = base::decideJournalLines() ? 1 : 0;
    // The handler first: an alarm must never meet the default action.
    install(SIGALRM, onAlarm);
    // A parent may have blocked the limit's signals; a run inherits its mask.
    sigset_t limitSignals;
    sigemptyset(&limitSignals);
    sigaddset(&limitSignals, SIGALRM);
    sigaddset(&limitSignals, SIGRTMIN);
    sigprocmask(SIG_UNBLOCK, &limitSignals, nullptr);
    alarm(runLimitSeconds);
    setWriteDeadline();
    armBackstop();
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
    const sigset_t held = heldSignals();
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

RunLimitHold::~RunLimitHold() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}
