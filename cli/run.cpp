#include "cli/run.h"

#include "base/lines.h"
#include "base/text.h"
#include "cli/actions.h"
#include "cli/options.h"
#include "cli/run_limit.h"

#include <exception>
#include <memory>

using base::diagnosticLine;

namespace {

// Whether the action tells failure by its status: the callers of the AWS
// credentials (the AWS tools) and of the MQTT URL take status 0 to mean that
// the answer is on standard output. Every other action ends with 0.
bool answersByStatus(Action action) {
    return action == Action::Credentials || action == Action::MqttUrl;
}

// The status of a run that failed.
int failureStatus(Action action) {
    return answersByStatus(action) ? 1 : 0;
}

}  // namespace

int runApp(int argc, char** argv) {
    prepareProcess();
    diagnosticLine(base::text::startingLayer);
    armRunLimit();
    diagnosticLine(base::text::layerStarted);
    AppContext context;
    if (!readOptions(context, argc, argv) || context.action == Action::None) {
        // The usage text on standard output would pass for an answer.
        if (answersByStatus(context.action)) {
            return failureStatus(context.action);
        }
        printUsage(argc > 0 ? argv[0] : nullptr);
    }
    int status = 0;
    try {
        diagnosticLine("instantiating oauth::CognitoAuth with regionId: " + context.regionId +
                       " and clientId: " + context.clientId);
        // Only sign-in, renewal, sign-out, the AWS credentials and the MQTT
        // URL talk to the user-pool service.
        std::unique_ptr<oauth::CognitoAuth> auth;
        if (context.action == Action::Login || context.action == Action::Renew || context.action == Action::SignOut ||
            context.action == Action::Credentials || context.action == Action::MqttUrl) {
            auth = makeCognitoAuth(context);
            if (!auth) {
                return failureStatus(context.action);
            }
        }
        diagnosticLine("oauth::CognitoAuth instance created, calling oauth::CognitoAuth::Authenticate");
        switch (context.action) {
            case Action::Login: runLogin(context, *auth); break;
            case Action::Renew: runRenew(context, *auth); break;
            case Action::Verify: runVerify(context); break;
            case Action::OwnerId: runOwnerId(context); break;
            case Action::SignOut: runSignOut(context, *auth); break;
            case Action::Credentials: status = runCredentials(context, *auth); break;
            case Action::MqttUrl: status = runMqttUrl(context, *auth); break;
            case Action::None: break;
        }
    } catch (const std::exception& e) {
        diagnosticLine(base::oneLine(e.what()));
        return failureStatus(context.action);
    } catch (...) {
        diagnosticLine("error");
        return failureStatus(context.action);
    }
    return status;
}
