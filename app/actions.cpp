#include "app/actions.h"

#include "app/options.h"
#include "jwt/jwt.h"
#include "oauth/exception.h"
#include "oauth/lines.h"

#include <exception>
#include <iostream>

using oauth::diagnosticLine;
using oauth::emptyLine;
using oauth::plainLine;

namespace {

constexpr int serviceTimeoutMs = 10000;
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
    oauth::PasswordCredentials credentials{context.userName, context.password};
    const auto result = context.cognitoAuth->Authenticate(context.regionId, credentials, serviceTimeoutMs, flow);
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
    if (!loadFromFile(context)) {
        return;
    }
    if (context.refreshToken.empty()) {
        plainLine("no refresh token in token file " + context.fileName + ", nothing to renew");
        return;
    }
    oauth::RefreshCredentials credentials{poolUserName(context), context.refreshToken};
    emptyLine();
    emptyLine();
    plainLine("============= Attempting Refresh Token operation ==================");
    const auto result = context.cognitoAuth->renewToken(context.regionId, credentials, serviceTimeoutMs);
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
