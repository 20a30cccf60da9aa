// One run of the tool, from the command line to the exit status: the run
// limit armed, the options read, the one action dispatched, and the one place
// where a failure that leaves an action is reported.
#pragma once

int runApp(int argc, char** argv);
