#include "cli/run.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/actions.h"
#include "cli/options.h"
#include "cli/run_limit.h"

#include <exception>
#include <memory>

using base::diagnosticLine;

namespace {

// The status of a run that failed before its action ran. Only a run asked
// for AWS credentials or an MQTT URL (-w or -W anywhere on the command line)
// or for the outcome (-e) tells such a failure by its status: the callers of
// -w and -W (the AWS tools, the scripts of MQTT clients) take status 0 to mean
// that the answer is on standard output. Every other run ends with 0.
int failureStatus(const AppContext& context) {
    return context.credentialsAsked || context.mqttUrlAsked || context.outcomeStatus ? 1 : 0;
}

// The status of a run whose action failed: the action's own rule, whatever
// else the command line asked for (the last action letter is the one that
// runs), or 1 with -e.
int actionFailureStatus(const AppContext& context) {
    return context.action == Action::Credentials || context.action == Action::MqttUrl || context.outcomeStatus ? 1
                                                                                                               : 0;
}

// The status of a run whose action ended, done or not.
int actionStatus(const AppContext& context, bool done) {
    return done ? 0 : actionFailureStatus(context);
}

}  // namespace

int runApp(int argc, char** argv) {
    // Before OpenSSL allocates anything: what it frees is wiped.
    base::wipeFreedMemory();
    prepareProcess();
    // Armed before anything is written: no stream can hold the run past it.
    armRunLimit();
    diagnosticLine(base::text::startingLayer);
    diagnosticLine(base::text::layerStarted);
    AppContext context;
    const bool optionsRead = readOptions(context, argc, argv);
    if (!optionsRead || context.action == Action::None) {
        // The usage text on standard output would pass for an answer.
        if (context.credentialsAsked || context.mqttUrlAsked) {
            return failureStatus(context);
        }
        printUsage(argc > 0 ? argv[0] : nullptr);
    }
    int status = 0;
    bool actionRuns = false;
    try {
        diagnosticLine("instantiating oauth::CognitoAuth with regionId: " + base::oneLine(context.regionId) +
                       " and clientId: " + base::oneLine(context.clientId));
        // Only sign-in, renewal, sign-out, the AWS credentials and the MQTT
        // URL talk to the user-pool service.
        std::unique_ptr<oauth::CognitoAuth> auth;
        if (context.action == Action::Login || context.action == Action::Renew || context.action == Action::SignOut ||
            context.action == Action::Credentials || context.action == Action::MqttUrl) {
            auth = makeCognitoAuth(context);
            if (!auth) {
                return failureStatus(context);
            }
            auth->useServiceClock(context.serviceClock);
        }
        diagnosticLine("oauth::CognitoAuth instance created, calling oauth::CognitoAuth::Authenticate");
        if (!renewWithinUsable(context)) {
            return failureStatus(context);
        }
        actionRuns = true;
        switch (context.action) {
            case Action::Login: status = actionStatus(context, runLogin(context, *auth)); break;
            case Action::Renew: status = actionStatus(context, runRenew(context, *auth)); break;
            case Action::Verify: status = actionStatus(context, runVerify(context)); break;
            case Action::OwnerId: status = actionStatus(context, runOwnerId(context)); break;
            case Action::SignOut: status = actionStatus(context, runSignOut(context, *auth)); break;
            case Action::Credentials: status = runCredentials(context, *auth); break;
            case Action::MqttUrl: status = runMqttUrl(context, *auth); break;
            case Action::None: break;
        }
    } catch (const std::exception& e) {
        diagnosticLine(base::oneLine(e.what()), base::Priority::Failure);
        return actionRuns ? actionFailureStatus(context) : failureStatus(context);
    } catch (...) {
        diagnosticLine("error", base::Priority::Failure);
        return actionRuns ? actionFailureStatus(context) : failureStatus(context);
    }
    return status;
}
