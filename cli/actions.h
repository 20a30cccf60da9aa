// The actions of the tool, one file each. Each works on the run's options and
// token file, and says what went wrong where it happens, on standard error; a
// failed service call leaves as oauth::Exception, reported by runApp().
#pragma once

#include "cli/options.h"
#include "credentials/identity_wire.h"
#include "signin/cognito_auth.h"

#include <functional>
#include <memory>

// The client of sign-in and renewal, with the client secret of -s or of the
// file -S. Null, after saying why, when the secret cannot be had (both
// options at once, an unreadable file, an empty first line).
std::unique_ptr<oauth::CognitoAuth> makeCognitoAuth(const AppContext& context);

// Sign-in with user name and password (or SRP, or by choice), answering the
// authenticator challenges with -T; the full listing to standard
// output or into the token file. true when the listing was written (the
// user's attributes may have been out of reach, the AWS credentials of the
// sign-in before may have stayed), false after saying why (signin.cpp).
bool runLogin(AppContext& context, oauth::CognitoAuth& auth);

// Trades the token file's refresh token for a new access token and rewrites
// the token file in the renewal form, with the pairs it kept. With -m
// MINUTES, only when the access token expires within a threshold drawn once
// per run between MINUTES and 1.5 x MINUTES (or its expiry cannot be read);
// otherwise one line says how long it is still good, and nothing is sent or
// written. true when the renewal was written or was not due, false after
// saying why (renewal.cpp).
bool runRenew(AppContext& context, oauth::CognitoAuth& auth);

// Whether -m, when given, can be used: with -n, from 1 to 1440 minutes;
// false after saying why (renewal.cpp).
bool renewWithinUsable(const AppContext& context);

// Says on standard output whether the token file's access token is valid;
// true when it is valid and that was said (verification.cpp).
bool runVerify(AppContext& context);

// Writes the "ownerid:" pair of the token file's user on standard output;
// true when it was written (owner_id.cpp).
bool runOwnerId(AppContext& context);

// Signs the device out: revokes the token file's refresh token, then removes
// the token file. A refusal leaves the file as it was. true when the device
// is signed out and its token file removed (sign_out.cpp).
bool runSignOut(AppContext& context, oauth::CognitoAuth& auth);

// The AWS credentials of -w and -W (`option` names the action in what is
// said): those kept in the token file while they belong to the identity pool
// of -I and have more than 20 minutes left (credentials/kept.h), with no
// call and no write; else the renewal of runRenew(), then the new id token
// traded for credentials through the identity pool of -I; the token file gets
// the renewal listing at once, then the identity id (credentials/exchange.h)
// and the new credentials. `answer`
// writes what the action prints from them, with the run limit still held
// back; the credentials are wiped afterwards. 0 when there were credentials
// and `answer` wrote them, 1 otherwise, after saying why (credentials.cpp).
int answerWithCredentials(AppContext& context, oauth::CognitoAuth& auth, const char* option,
                          const std::function<bool(const credentials::Credentials&)>& answer);

// answerWithCredentials() with the credential_process document alone on
// standard output. 0 with the document, 1 without (credentials.cpp).
int runCredentials(AppContext& context, oauth::CognitoAuth& auth);

// The signed URL of MQTT over WebSockets to the AWS IoT Core endpoint of -W,
// made with the credentials that -w would print, alone on standard output.
// 0 with the URL, 1 without (mqtt_url.cpp).
int runMqttUrl(AppContext& context, oauth::CognitoAuth& auth);
