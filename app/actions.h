// The four actions of the tool; each works on the run's AppContext.
#pragma once

#include "app/app_context.h"

// Sign-in with user name and password; the full listing to standard output or
// into the token file.
void runLogin(AppContext& context);

// Trades the token file's refresh token for a new access token and rewrites
// the token file in the renewal form.
void runRenew(AppContext& context);

// Says on standard output whether the token file's access token is valid.
void runVerify(AppContext& context);

// Writes the "ownerid:" pair of the token file's user on standard output.
void runOwnerId(AppContext& context);

// The whole run: start-up, options, client, the action, report, shut-down.
int runApp(int argc, char** argv);
