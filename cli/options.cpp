/*
 * Fills the run's AppContext from the command line and prints the usage text. readOptions() lets
 * getopt walk argv and stores what it finds as it goes, so when an option is repeated, or several
 * action letters are given, the last one counts. An unknown letter or a missing argument does not
 * end the walk; it only turns the result false. The walk runs on getopt's global state (optarg,
 * optopt, opterr), which complain() reads too, so it must be called before the next getopt call.
 */
#include "cli/options.h"

#include "base/lines.h"
#include "base/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// A colon marks a letter that takes an argument: in "wW:" -w stands alone and -W takes one. With
// no colon in front, getopt answers '?' both for an unknown letter and for a missing argument, and
// -h, not listed here, comes out as unknown.
constexpr const char* letters = "r:c:u:p:o:k:vilnf:s:S:a:P:xD:I:wW:T:m:eC:";

// getopt's complaint about the letter optopt, in getopt's words, for the
// journal, where it is a line with its priority (getopt's own goes out bare).
void complain(const char* invocationName) {
    const char letter[] = {static_cast<char>(optopt), '\0'};
    // strchr would also find the ':' marks and the terminating NUL, so both are ruled out first.
    // 'W' is found and lacks its argument; 'h' is not found and is invalid.
    const bool known = optopt != ':' && optopt != '\0' && std::strchr(letters, optopt) != nullptr;
    base::plainLine(base::oneLine(invocationName != nullptr ? invocationName : "cogauth") +
                        (known ? ": option requires an argument -- '" : ": invalid option -- '") +
                        base::oneLine(letter) + "'",
                    base::Priority::Failure);
}

}  // namespace

bool readOptions(AppContext& context, int argc, char** argv) {
    int letter;
    bool allKnown = true;
    // A caller that set opterr to 0 wants silence, so this is read before opterr is changed below.
    const bool ownComplaints = opterr != 0 && base::journalLines();
    if (ownComplaints) {
        opterr = 0;
    }
    while ((letter = getopt(argc, argv, letters)) != -1) {
        switch (letter) {
            case 'r': context.regionId = optarg; break;
            case 'c': context.clientId = optarg; break;
            case 'u': context.userName = optarg; break;
            // -p and -P both give the password: the later one counts.
            case 'p':
                context.password = optarg;
                context.passwordFile.clear();
                // optarg points into argv, which process listings can show; the wipe has to follow
                // the assignment, which reads the same bytes.
                std::memset(optarg, 0, std::strlen(optarg));
                break;
            case 's':
                context.clientSecret = optarg;
                // Unlike -p and -P, -s and -S do not clear each other: both fields can be set on
                // return.
                std::memset(optarg, 0, std::strlen(optarg));
                break;
            case 'S': context.clientSecretFile = optarg; break;
            case 'a': context.authFlow = optarg; break;
            case 'P':
                context.passwordFile = optarg;
                context.password.clear();
                break;
            case 'C': context.challengeProgram = optarg; break;
            case 'o': context.userPoolId = optarg; break;
            case 'k': context.publicKey = optarg; break;
            case 'f': context.fileName = optarg; break;
            case 'l': context.action = Action::Login; break;
            case 'n': context.action = Action::Renew; break;
            case 'v': context.action = Action::Verify; break;
            case 'i': context.action = Action::OwnerId; break;
            case 'x': context.action = Action::SignOut; break;
            case 'D': context.deviceName = optarg; break;
            case 'I': context.identityPoolId = optarg; break;
            case 'T': context.authenticatorFile = optarg; break;
            case 'm':
                context.renewWithin = optarg;
                context.renewWithinGiven = true;
                break;
            case 'e': context.outcomeStatus = true; break;
            case 'w':
                context.action = Action::Credentials;
                // Stays set when a later letter changes the action: "-w -l" ends as Login with
                // this still true.
                context.credentialsAsked = true;
                break;
            case 'W':
                context.iotEndpoint = optarg;
                context.action = Action::MqttUrl;
                context.mqttUrlAsked = true;
                break;
            // The rest is read all the same: a -w or -W further on must be seen.
            default:
                allKnown = false;
                if (ownComplaints) {
                    complain(argc > 0 ? argv[0] : nullptr);
                }
                // -W without its endpoint (the last argument) still asks for a URL.
                if (optopt == 'W') {
                    // Only this flag is set; the action and the endpoint stay as earlier options
                    // left them.
                    context.mqttUrlAsked = true;
                }
                break;
        }
    }
    return allKnown;
}

// Does not return: exit() ends the process with status 0, without running the destructors of the
// callers' local objects.
void printUsage(const char* invocationName) {
    const char* name = invocationName != nullptr ? invocationName : "cogauth";
    std::printf(
        "%s - signs this device in to an Amazon Cognito user pool, renews and verifies its tokens\n"
        "\n"
        "Usage: %s [-h]\n"
        "[-r region id] \n"
        "[-c client id]\n"
        "[-u username]\n"
        "[-p password]\n"
        "[-o user pool id]\n"
        "[-k public key]\n"
        "[-v verify token]\n"
        "[-l login]\n"
        "[-n renew token]\n"
        "[-f filename ]\n"
        "[-i get ownerid]\n"
        "[-s client secret]\n"
        "[-S client secret file]\n"
        "[-a password|srp|user|custom]\n"
        "[-P password file]\n"
        "[-C custom challenge program]\n"
        "[-x sign out]\n"
        "[-D device name]\n"
        "[-I identity pool id]\n"
        "[-w AWS credentials]\n"
        "[-W IoT endpoint (signed MQTT URL)]\n"
        "[-T authenticator secret file]\n"
        "[-m renew only within MINUTES of expiry]\n"
        "[-e exit status tells the outcome]\n",
        name, name);
    std::fflush(stdout);
    std::exit(0);
}
