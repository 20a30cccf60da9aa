// The command line: getopt with "r:c:u:p:o:k:vilnf:s:S:a:P:", and the usage text.
#pragma once

#include "app/app_context.h"

constexpr const char* optionString = "r:c:u:p:o:k:vilnf:s:S:a:P:";

// Fills the context from the options. false when getopt reports an unknown
// letter or a missing argument (it has already complained on standard error).
// The password and client-secret arguments are overwritten in place once they
// have been copied, so that they no longer show in the process list.
bool readOptions(AppContext& context, int argc, char** argv);

// Writes the usage text to standard output and ends the process with status 0.
[[noreturn]] void printUsage(const char* invocationName);
