// The run limit and the signals around it.
//
// Ten seconds after the limit is armed, the process writes "caught SIGALRM,
// interrupt" on standard error and ends with status 255. Writes to standard
// output and standard error cannot keep a run alive past it (base/lines.h),
// and a backstop a moment after the limit ends a run that something else
// keeps alive while the limit is held back (RunLimitHold).
#pragma once

#include <csignal>

constexpr unsigned runLimitSeconds = 10;

// Before anything else of the run: descriptors 0, 1 and 2 are opened on
// /dev/null when they are closed (so that no file the run opens takes their
// place), the process is made not dumpable (no core dump holds a secret, and
// no other process of the same user can read its memory), and SIGPIPE is
// ignored (a closed stream gives a failed write, not the end of the run).
void prepareProcess();

// Decides whether the lines go to the journal (base::decideJournalLines(),
// which the alarm's message follows too: "<3>caught SIGALRM, interrupt"
// there), installs the alarm's handler, unblocks the limit's signals (a parent
// may have blocked them), then alarm(runLimitSeconds); sets the write
// deadline of base/lines.h and arms the backstop.
void armRunLimit();

// Milliseconds until the run limit expires; 0 once it has, or when it is not
// armed.
long runLimitLeftMs();

// Holds the run limit back while it lives, and with it SIGTERM, SIGINT and
// SIGHUP: a signal that comes meanwhile stays pending, and acts (the alarm
// ends the run with status 255, the others as they would have) as soon as the
// hold is let go. A run holds them from its service call until the token
// listing is in place, so that tokens the service has handed out (a rotated
// refresh token) cannot be lost between the answer and the write.
class RunLimitHold {
public:
    RunLimitHold();
    ~RunLimitHold();
    RunLimitHold(const RunLimitHold&) = delete;
    RunLimitHold& operator=(const RunLimitHold&) = delete;

private:
    sigset_t previous_;
};
