// The service layer of cogauth: a small HTTPS client of the Amazon Cognito
// user-pool service, enough for sign-in (InitiateAuth with USER_PASSWORD_AUTH,
// or with USER_SRP_AUTH and then RespondToAuthChallenge), renewal
// (REFRESH_TOKEN_AUTH) and GetUser.
//
// What it promises:
// - InitAPI()/ShutdownAPI() bracket its use; InitializeLogging() installs the
//   one log system of the run.
// - Calls return outcomes: a refused request or a failed transfer is an Error
//   with a name and a one-line message, never an exception or a crash.
// - Nothing is sent for a region that is not a valid host label; requests go
//   over HTTPS (http only to an endpoint given explicitly) with certificate
//   checks on; answers are read up to a fixed size.
// - Transient failures are retried with back-off, never past the time budget
//   of the call.
// - Its log lines say what it does and never carry a password, a token or a
//   request or answer body.
// - RealTimeNow() reads the system clock through 64 bits also where time_t is
//   32 bits, for every part of the program that needs the date.
#pragma once

#include "idp/config.h"
#include "idp/lifecycle.h"
#include "idp/logging.h"
#include "idp/model.h"
#include "idp/outcome.h"
#include "idp/real_time.h"
#include "idp/user_pool_client.h"
#include "idp/wire.h"
