// -l: sign-in.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/common.h"
#include "cli/run_limit.h"

#include <unistd.h>

using base::diagnosticLine;
using base::emptyLine;
using base::plainLine;
using files::AuthResult;

namespace {

// The device the token file records, for a sign-in to name.
oauth::RememberedDevice recordedDevice(const AppContext& context, files::TokenFile& file) {
    AuthResult contents;
    std::string problem;
    if (context.fileName.empty() || !file.read(contents, problem)) {
        return {};
    }
    return {contents.deviceKey, contents.deviceGroupKey, contents.devicePassword};
}

// The name of a new remembered device when -D gives none: the host name.
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "cogauth";
    }
    return base::oneLine(name);
}

}  // namespace

std::unique_ptr<oauth::CognitoAuth> makeCognitoAuth(const AppContext& context) {
    std::string secret = context.clientSecret;
    const base::WipeOnExit secretWiped(secret);
    if (!context.clientSecretFile.empty()) {
        if (!context.clientSecret.empty()) {
            invalidOption("give the client secret with -s or with -S, not both");
            return nullptr;
        }
        std::string reason;
        if (!readSecretFileLine(context.clientSecretFile, secret, reason)) {
            invalidOption("cannot read the client secret file " + shown(context.clientSecretFile) + ": " + reason);
            return nullptr;
        }
        if (secret.empty()) {
            invalidOption("the client secret file " + shown(context.clientSecretFile) +
                          " holds no secret on its first line");
            return nullptr;
        }
    }
    return std::make_unique<oauth::CognitoAuth>(context.userPoolId, context.clientId, std::move(secret));
}

void runLogin(AppContext& context, oauth::CognitoAuth& auth) {
    auto flow = oauth::SignInFlow::Password;
    if (context.authFlow == "srp") {
        flow = oauth::SignInFlow::Srp;
    } else if (!context.authFlow.empty() && context.authFlow != "password") {
        invalidOption("-a takes \"password\" or \"srp\", not \"" + shown(context.authFlow) + "\"");
        return;
    }
    if (!context.passwordFile.empty()) {
        std::string reason;
        if (!readSecretFileLine(context.passwordFile, context.password, reason)) {
            plainLine("cannot read password file " + shown(context.passwordFile) + ": " + reason);
            return;
        }
    }
    files::TokenFile file;
    if (!lockTokenFile(context, file)) {
        return;
    }
    const RunLimitHold hold;
    oauth::PasswordCredentials credentials{context.userName, context.password, recordedDevice(context, file),
                                           context.deviceName.empty() ? hostName() : context.deviceName};
    const base::WipeOnExit passwordWiped(credentials.password);
    base::wipe(context.password);
    auto result = auth.Authenticate(context.regionId, std::move(credentials), serviceBudgetMs(), flow);
    diagnosticLine("oauth::CognitoAuth::Authenticate returned successfully");
    for (int i = 0; i < 4; ++i) {
        emptyLine();
    }
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    writeTokenListing(context, file, std::move(result), files::ListingForm::Full);
}
