// The program of -C, which answers the pool's own challenges (CUSTOM_CHALLENGE).
//
// It runs directly (execve, no shell; its argument list is its path alone,
// its environment the run's), in a process group of its own, with the
// challenge's parameters on standard input, its standard output read for the
// answer (the first line), its standard error passed on line by line, each
// through base::oneLine. Nothing else of the run reaches it: every other
// descriptor is closed, the signals the run holds or ignores are its own
// again. It is ended with the whole of its group when it has not finished
// by the deadline, and its group is ended when it ends too, so that nothing
// it started outlives it. Should the run itself be killed, the program is
// killed with it (PR_SET_PDEATHSIG).
#pragma once

#include <chrono>
#include <string>

// Whether `path` may be run: a regular file, the whole path checked, writable
// by neither group nor others, as a password file is read (common.h); false,
// with the reason, when not.
bool challengeProgramUsable(const std::string& path, std::string& reason);

// Runs the program with `input` on its standard input, until `deadline`. The
// first line of what it wrote on standard output (its line end taken off)
// into `answer`, where the caller wipes it; false, with why in words, when it
// could not be started, did not end with status 0 by the deadline, or wrote
// no answer.
bool runChallengeProgram(const std::string& path, const std::string& input,
                         std::chrono::steady_clock::time_point deadline, std::string& answer, std::string& why);
