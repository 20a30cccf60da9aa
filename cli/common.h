// What several actions share: the token file's steps (lock, load, write),
// the service calls' time budget, the renewal that -n, -w and -x make, and
// how an option that cannot be used is said.
#pragma once

#include "cli/options.h"
#include "files/auth_result.h"
#include "files/listing.h"
#include "files/small_file.h"
#include "files/token_file.h"
#include "signin/cognito_auth.h"
#include "signin/exception.h"

#include <cstdint>
#include <string>

// The time budget of the service calls of an action that holds the run limit
// back (RunLimitHold): the time left until the limit, so that no network wait
// outlasts it, and a moment more, so that a call still waiting when the limit
// expires ends with the alarm already pending; the run then ends with status
// 255, as it would have without the hold.
int serviceBudgetMs();

// An option that cannot be used, said as a failed call of the client would be.
void invalidOption(const std::string& why);

// A value the caller gave (a path, a name), made fit for one line of
// standard error.
std::string shown(const std::string& value);

// The first line of a password or client-secret file, into `line` (where
// the caller wipes it); false, with the reason, when it cannot be read.
bool readSecretFileLine(const std::string& path, std::string& line, std::string& reason);

// The same read, with what went wrong in `problem` (a file that could not be
// opened at all told apart from one that was refused).
bool readSecretFile(const std::string& path, std::string& line, files::FileProblem& problem);

// The rules by which readSecretFile() reads a file (files/small_file.h).
files::FileRules secretFileRules();

// Whether readSecretFile() takes a file that holds `text` (its size); false,
// with the reason it would give, when not.
bool secretFileHolds(const std::string& text, std::string& reason);

// The token file, walked once and locked, for an action that writes it;
// false, after saying why, when it cannot be had. Without -f: nothing to
// lock, true.
bool lockTokenFile(const AppContext& context, files::TokenFile& file);

// The start of an action that reads the token file without writing it: the
// file walked once and read into the context; false, after saying why, when
// there is no file or no token in it.
bool loadFromFile(AppContext& context, files::TokenFile& file);

// The start of an action that sends the token file's refresh token: the
// lock, the file, and a refresh token in it; false, after saying why, when
// one of them is missing (`what`: what there is nothing to do).
bool lockAndLoadRefreshToken(AppContext& context, files::TokenFile& file, const char* what);

// The token listing, to standard output when there is no token file, else
// replacing the token file as a whole; a value that would be read back as a
// label is listed empty, with a line. false, after saying why, when the file
// could not be written. Either way the tokens are no longer in hand: from
// here on the run limit ends the run at its next line (base/lines.h).
bool writeTokenListing(const AppContext& context, files::TokenFile& file, files::AuthResult result,
                       files::ListingForm form);

// The AWS credentials kept beside the token file (files/token_file.h), into
// the context's kept pairs; a line says why a file that is there cannot be
// used. Called with the token file locked.
void loadKeptCredentials(AppContext& context, files::TokenFile& file);

// The kept pairs of `result` into the credentials' file, or, when it holds
// none, the file removed; false, after saying why, when it cannot be done.
bool writeKeptCredentials(const AppContext& context, files::TokenFile& file, const files::AuthResult& result);

// A string claim of an access token, read without verification: the token
// file is this device's own record, and the value is only reported or used to
// name the user to the service, which checks it.
std::string claimOf(const std::string& token, const char* name);

// Seconds since the epoch on the offset-corrected clock (files/utc_clock.h),
// without its line: the clock that decides whether kept tokens and
// credentials are still good.
std::int64_t correctedSeconds();

// An integer claim of a token ("exp", "auth_time"), read without
// verification as claimOf() is; false when there is none that can be read.
bool integerClaimOf(const std::string& token, const char* name, std::int64_t& value);

// renewToken() for the token file in the context: the file's contents with
// the new tokens, the id token of the answer among them (its device, and the
// identity that -w kept, belong to the user, not to one token). Called under
// a RunLimitHold.
files::AuthResult renewFromFile(const AppContext& context, oauth::CognitoAuth& auth);

// After a call that `failure` ended: when the user pool throttled it past
// the run's retries and the token file is there, `kept` (what the file
// holds) with the user pool's back-off grown, written into it at once. No
// file is made for it: a sign-in that failed leaves none where none was.
void keepUserPoolBackoff(const AppContext& context, files::TokenFile& file, files::AuthResult kept,
                         const oauth::Exception& failure);

// The renewal of -n and -w, between the refresh banner and the tokens banner.
// Its answer clears the user pool's back-off in the result; a renewal that
// the user pool throttled past the run's retries grows the back-off and
// writes it into the token file at once (the rest as the file was) before
// the failure goes on up.
files::AuthResult renewBetweenBanners(const AppContext& context, files::TokenFile& file, oauth::CognitoAuth& auth);

// The form the token file is in: the sign-in's, with the user's fields, or
// the renewal's.
files::ListingForm formOf(const files::AuthResult& stored);

// Whether the back-off kept in the token file as `kept` (awsjson/retry.h)
// holds calls to `service` ("user pool", "identity pool") back at `now`
// (seconds on the services' clock, as the action read it); `line`
// then says until when. The back-off is kept in the services' time.
bool heldBack(const AppContext& context, const std::string& kept, const char* service, std::int64_t now,
              std::string& line);

// Attempts of each call to a service whose back-off is kept as `kept`, at
// `now`: one after a run that it throttled (a streak kept, its time passed
// or not), since the back-off between runs, not a run's own retries, is what
// spaces the calls of a fleet it throttles; else awsjson::maxAttempts.
int attemptsAfter(const std::string& kept, std::int64_t now);

// `kept` grown after a run that its service throttled past the run's
// retries, the last answer having asked for `retryAfterMs` (0: nothing), at
// `now` (seconds on the services' clock).
void throttledAgain(std::string& kept, long long retryAfterMs, std::int64_t now);
