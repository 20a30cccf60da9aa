// The command line: what a run was asked to do, read with getopt from
// "r:c:u:p:o:k:vilnf:s:S:a:P:xD:I:wW:T:m:eC:", and the usage text.
#pragma once

#include "awsjson/service_clock.h"
#include "base/wipe.h"
#include "files/auth_result.h"

#include <string>

enum class Action : int { None = 0, Login = 1, Renew = 2, Verify = 3, OwnerId = 4, SignOut = 5, Credentials = 6,
                         MqttUrl = 7 };

// What the options of one run say, and its token file once an action has
// read it. A plain record: reading it starts nothing.
struct AppContext {
    std::string regionId;    // -r
    std::string clientId;    // -c
    std::string userName;    // -u
    std::string password;    // -p, or the first line of the file -P
    std::string userPoolId;  // -o: the part of the pool's id after the underscore
    std::string publicKey;   // -k: a key text, or "@path" of a file that holds one
    std::string fileName;  // -f: the token file; empty: listings go to standard output
    Action action = Action::None;

    std::string clientSecret;      // -s
    std::string clientSecretFile;  // -S
    std::string authFlow;          // -a: "password" (the default), "srp", "user" or "custom"
    std::string passwordFile;      // -P
    std::string challengeProgram;  // -C: the program that answers the pool's own challenges
    std::string deviceName;        // -D: the name of a new remembered device
    std::string identityPoolId;    // -I: REGION:GUID
    std::string authenticatorFile;  // -T: the authenticator secret's file
    std::string renewWithin;        // -m: renew only when the access token expires within about so many minutes
    bool renewWithinGiven = false;  // -m was given, even with an empty value
    std::string iotEndpoint;       // -W: HOST or HOST:PORT of the account's IoT data endpoint
    // -w or -W was given, wherever it stands: every failure of the run is
    // then told by the status alone, with nothing on standard output.
    bool credentialsAsked = false;  // -w
    bool mqttUrlAsked = false;      // -W
    // -e: the status tells every action's outcome, 1 when it failed, 0 when
    // it did what it is for (a service manager sees a failed renewal).
    bool outcomeStatus = false;

    // The token file as the action read it: its tokens, the user fields that
    // sign-in wrote, the remembered device, and the identity and credentials
    // that the AWS-credentials action kept. Its secrets wipe themselves.
    files::AuthResult stored;
    // The services' time: the difference the token file kept, then what the
    // answers of the run tell (awsjson/service_clock.h).
    awsjson::ServiceClock serviceClock;

    // The secrets are wiped when the run is done with them.
    ~AppContext() {
        for (std::string* secret : {&password, &clientSecret}) {
            base::wipe(*secret);
        }
    }
};

// Fills the context from the options, all of them. false when getopt
// reported an unknown letter or a missing argument (it has already
// complained on standard error).
// The password and client-secret arguments are overwritten in place once they
// have been copied, so that they no longer show in the process list. Of -p
// and -P, the later one counts.
bool readOptions(AppContext& context, int argc, char** argv);

// Writes the usage text to standard output and ends the process with status 0.
[[noreturn]] void printUsage(const char* invocationName);
