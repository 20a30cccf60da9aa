#include "app/actions.h"

#include "app/alarm.h"
#include "app/options.h"
#include "jwt/jwt.h"
#include "oauth/exception.h"
#include "oauth/file_text.h"
#include "oauth/lines.h"

#include <algorithm>
#include <exception>
#include <iostream>

using oauth::diagnosticLine;
using oauth::emptyLine;
using oauth::plainLine;

namespace {

constexpr int serviceTimeoutMs = 10000;
// See serviceBudgetMs().
constexpr long limitMarginMs = 100;
const char* const tokensBanner = "============================= TOKENS =============================";

// The start of every action that works on the token file: false, after saying
// why, when there is no file or no token in it.
bool loadFromFile(AppContext& context) {
    if (context.fileName.empty()) {
        plainLine("no file input");
        return false;
    }
    if (context.loadTokenFile() < 0) {
        plainLine("load token fail!!");
        return false;
    }
    return true;
}

// The password of -P: the first line of the file, without its line end.
bool readPasswordFile(AppContext& context) {
    oauth::FileProblem problem;
    if (!oauth::readFirstLine(context.passwordFile, maxSecretFileBytes, context.password, problem)) {
        plainLine("cannot read password file " + context.passwordFile + ": " + problem.reason);
        return false;
    }
    return true;
}

// The lock of the token file, when there is one, for an action that writes
// it; false, after saying why, when it cannot be had.
bool lockTokenFile(const AppContext& context, TokenFileLock& lock) {
    std::string reason;
    if (context.fileName.empty() || lock.acquire(context.fileName, reason)) {
        return true;
    }
    plainLine("cannot lock token file " + context.fileName + ": " + reason);
    return false;
}

// The time budget of the service calls of an action that holds the run limit
// back (RunLimitHold): the time left until the limit, so that no network wait
// outlasts it, and a moment more, so that a call still waiting when the limit
// expires ends with the alarm already pending; the run then ends with status
// 255, as it would have without the hold.
int serviceBudgetMs() {
    return static_cast<int>(std::min<long>(serviceTimeoutMs, runLimitLeftMs() + limitMarginMs));
}

// A string claim of an access token, read without verification: the token
// file is this device's own record, and the value is only reported or used to
// name the user to the service, which checks it.
std::string claimOf(const std::string& token, const char* name) {
    try {
        const auto decoded = jwt::decode(token);
        if (decoded.has_payload_claim(name)) {
            return decoded.get_payload_claim(name).as_string();
        }
    } catch (const std::exception&) {
        // Not a token that can be read, or not a string claim: nothing from it.
    }
    return {};
}

// The sign-in flow that -a names; the default is the password flow.
oauth::SignInFlow signInFlow(const std::string& option) {
    if (option.empty() || option == "password") {
        return oauth::SignInFlow::Password;
    }
    if (option == "srp") {
        return oauth::SignInFlow::Srp;
    }
    throw oauth::Exception("InvalidOption: -a takes \"password\" or \"srp\", not \"" +
                           idp::logging::OneLine(option) + "\"");
}

// The user name that renewal's SECRET_HASH is made over: the service keys it
// on the pool's own user name (not an alias), which the access token's
// "username" claim holds; else the file's "username:" pair.
std::string poolUserName(const AppContext& context) {
    const auto claimed = claimOf(context.accessToken, "username");
    return claimed.empty() ? context.storedUserName : claimed;
}

}  // namespace

void runLogin(AppContext& context) {
    const auto flow = signInFlow(context.authFlow);
    if (!context.passwordFile.empty() && !readPasswordFile(context)) {
        return;
    }
    TokenFileLock lock;
    if (!lockTokenFile(context, lock)) {
        return;
    }
    const RunLimitHold hold;
    oauth::PasswordCredentials credentials{context.userName, context.password};
    const auto result = context.cognitoAuth->Authenticate(context.regionId, credentials, serviceBudgetMs(), flow);
    diagnosticLine("oauth::CognitoAuth::Authenticate returned successfully");
    for (int i = 0; i < 4; ++i) {
        emptyLine();
    }
    plainLine(tokensBanner);
    emptyLine();
    emptyLine();
    context.writeTokenListing(result, ListingForm::Full);
}

void runRenew(AppContext& context) {
    TokenFileLock lock;
    if (!lockTokenFile(context, lock) || !loadFromFile(context)) {
        return;
    }
    if (context.refreshToken.empty()) {
        plainLine("no refresh token in token file " + context.fileName + ", nothing to renew");
        return;
    }
    const RunLimitHold hold;
    oauth::RefreshCredentials credentials{poolUserName(context), context.refreshToken};
    emptyLine();
    emptyLine();
    plainLine("============= Attempting Refresh Token operation ==================");
    const auto result = context.cognitoAuth->renewToken(context.regionId, credentials, serviceBudgetMs());
    plainLine(tokensBanner);
    emptyLine();
    emptyLine();
    context.writeTokenListing(result, ListingForm::Renewal);
}

void runVerify(AppContext& context) {
    if (!loadFromFile(context)) {
        return;
    }
    plainLine("=================== Verifying Access Token =======================");
    const bool ok = context.cognitoAuth->verifyToken(context.accessToken, context.regionId, context.userPoolId,
                                                     context.publicKey, context.clientId);
    emptyLine();
    emptyLine();
    std::cout << "accessToken is " << (ok ? "" : "NOT") << " valid" << '\n' << std::flush;
}

void runOwnerId(AppContext& context) {
    if (!loadFromFile(context)) {
        return;
    }
    // A renewed file keeps no user fields; its access token still names the user.
    const auto ownerId = context.storedOwnerId.empty() ? claimOf(context.accessToken, "sub") : context.storedOwnerId;
    if (ownerId.empty()) {
        plainLine("no owner id in token file " + context.fileName);
        return;
    }
    writeLines(std::cout, listingPair("ownerid:", ownerId));
}

int runApp(int argc, char** argv) {
    AppContext context;
    if (!readOptions(context, argc, argv) || context.action == Action::None) {
        printUsage(argc > 0 ? argv[0] : nullptr);
    }
    try {
        context.createCognitoAuth();
        switch (context.action) {
            case Action::Login: runLogin(context); break;
            case Action::Renew: runRenew(context); break;
            case Action::Verify: runVerify(context); break;
            case Action::OwnerId: runOwnerId(context); break;
            case Action::None: break;
        }
    } catch (const std::exception& e) {
        diagnosticLine(e.what());
    } catch (...) {
        diagnosticLine("error");
    }
    return 0;
}
