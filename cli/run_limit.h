// The run limit: ten seconds after it is armed, the process writes
// "caught SIGALRM, interrupt" on standard error and ends with status 255.
#pragma once

#include <csignal>

constexpr unsigned runLimitSeconds = 10;

// Installs the alarm's handler, then alarm(runLimitSeconds).
void armRunLimit();

// Milliseconds until the run limit expires; 0 once it has, or when it is not
// armed.
long runLimitLeftMs();

// Holds the run limit back while it lives: an alarm that expires meanwhile
// stays pending, and ends the run as soon as the hold is let go. Tokens that
// the service has handed out are written under a hold, so that the limit
// cannot cut them off between the answer and the write.
class RunLimitHold {
public:
    RunLimitHold();
    ~RunLimitHold();
    RunLimitHold(const RunLimitHold&) = delete;
    RunLimitHold& operator=(const RunLimitHold&) = delete;

private:
    sigset_t previous_;
};
