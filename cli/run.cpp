#include "cli/run.h"

#include "base/lines.h"
#include "cli/actions.h"
#include "cli/options.h"
#include "cli/run_limit.h"

#include <exception>
#include <memory>

using base::diagnosticLine;

int runApp(int argc, char** argv) {
    diagnosticLine(base::text::startingLayer);
    armRunLimit();
    diagnosticLine(base::text::layerStarted);
    AppContext context;
    if (!readOptions(context, argc, argv) || context.action == Action::None) {
        printUsage(argc > 0 ? argv[0] : nullptr);
    }
    try {
        diagnosticLine("instantiating oauth::CognitoAuth with regionId: " + context.regionId +
                       " and clientId: " + context.clientId);
        // Only sign-in, renewal and sign-out talk to the service.
        std::unique_ptr<oauth::CognitoAuth> auth;
        if (context.action == Action::Login || context.action == Action::Renew || context.action == Action::SignOut) {
            auth = makeCognitoAuth(context);
            if (!auth) {
                return 0;
            }
        }
        diagnosticLine("oauth::CognitoAuth instance created, calling oauth::CognitoAuth::Authenticate");
        switch (context.action) {
            case Action::Login: runLogin(context, *auth); break;
            case Action::Renew: runRenew(context, *auth); break;
            case Action::Verify: runVerify(context); break;
            case Action::OwnerId: runOwnerId(context); break;
            case Action::SignOut: runSignOut(context, *auth); break;
            case Action::None: break;
        }
    } catch (const std::exception& e) {
        diagnosticLine(e.what());
    } catch (...) {
        diagnosticLine("error");
    }
    return 0;
}
