// The run limit: ten seconds after it is armed, the process writes
// "caught SIGALRM, interrupt" on standard error and ends with status 255.
#pragma once

constexpr unsigned runLimitSeconds = 10;

extern "C" void onAlarm(int signal);

// alarm(runLimitSeconds), then onAlarm installed for SIGALRM.
void armRunLimit();
