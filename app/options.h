// The command line: getopt with "r:c:u:p:o:k:vilnf:", and the usage text.
#pragma once

#include "app/app_context.h"

constexpr const char* optionString = "r:c:u:p:o:k:vilnf:";

// Fills the context from the options. false when getopt reports an unknown
// letter or a missing argument (it has already complained on standard error).
// The password argument is overwritten in place once it has been copied, so
// that it no longer shows in the process list.
bool readOptions(AppContext& context, int argc, char** argv);

// Writes the usage text to standard output and ends the process with status 0.
[[noreturn]] void printUsage(const char* invocationName);
