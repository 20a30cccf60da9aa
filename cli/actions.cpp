#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/run_limit.h"
#include "files/lock.h"
#include "files/replace.h"
#include "files/small_file.h"
#include "files/token_file.h"
#include "verify/access_token.h"
#include "verify/decode.h"

#include <algorithm>
#include <exception>

using base::diagnosticLine;
using base::emptyLine;
using base::plainLine;
using files::AuthResult;
using files::ListingForm;

namespace {

constexpr int serviceTimeoutMs = 10000;
// See serviceBudgetMs().
constexpr long limitMarginMs = 100;
// A password file (-P) or client-secret file (-S) larger than this is not read.
constexpr std::size_t maxSecretFileBytes = 4096;

// Reads the token file into the context's token and user fields. 0 when a
// token was taken, -1 otherwise, after saying why.
int loadTokenFile(AppContext& context) {
    if (context.fileName.empty()) {
        plainLine("file name is empty, load fail!!");
        return -1;
    }
    AuthResult contents;
    std::string problem;
    if (!files::readTokenFile(context.fileName, contents, problem)) {
        if (!problem.empty()) {
            plainLine("cannot read token file " + context.fileName + ": " + problem);
        }
        plainLine("token not found!!");
        return -1;
    }
    context.accessToken = contents.accessToken;
    context.refreshToken = contents.refreshToken;
    context.storedOwnerId = contents.ownerId;
    context.storedUserName = contents.userName;
    return 0;
}

// The token listing, to standard output when there is no token file, else
// replacing the token file as a whole.
void writeTokenListing(const AppContext& context, const AuthResult& result, ListingForm form) {
    const auto listing = files::tokenListing(result, form);
    if (context.fileName.empty()) {
        base::outputText(listing);
        return;
    }
    std::string reason;
    if (!files::replaceFile(context.fileName, listing, reason)) {
        plainLine("cannot write token file " + context.fileName + ": " + reason);
    }
}

// The start of every action that works on the token file: false, after saying
// why, when there is no file or no token in it.
bool loadFromFile(AppContext& context) {
    if (context.fileName.empty()) {
        plainLine("no file input");
        return false;
    }
    if (loadTokenFile(context) < 0) {
        plainLine("load token fail!!");
        return false;
    }
    return true;
}

// The first line of a password or client-secret file, into `line` (where
// the caller wipes it); false, with the reason, when it cannot be read.
bool readSecretFileLine(const std::string& path, std::string& line, std::string& reason) {
    files::FileProblem problem;
    if (!files::readFirstLine(path, files::FileRules{maxSecretFileBytes}, line, problem)) {
        reason = problem.reason;
        return false;
    }
    return true;
}

// The lock of the token file, when there is one, for an action that writes
// it; false, after saying why, when it cannot be had.
bool lockTokenFile(const AppContext& context, files::TokenFileLock& lock) {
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

// The user name that renewal's SECRET_HASH is made over: the service keys it
// on the pool's own user name (not an alias), which the access token's
// "username" claim holds; else the file's "username:" pair.
std::string poolUserName(const AppContext& context) {
    const auto claimed = claimOf(context.accessToken, "username");
    return claimed.empty() ? context.storedUserName : claimed;
}

// An option that cannot be used, said as a failed call of the client would be.
void invalidOption(const std::string& why) {
    diagnosticLine("InvalidOption: " + why);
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
            invalidOption("cannot read the client secret file " + context.clientSecretFile + ": " + reason);
            return nullptr;
        }
        if (secret.empty()) {
            invalidOption("the client secret file " + context.clientSecretFile + " holds no secret on its first line");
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
        invalidOption("-a takes \"password\" or \"srp\", not \"" + base::oneLine(context.authFlow) + "\"");
        return;
    }
    if (!context.passwordFile.empty()) {
        std::string reason;
        if (!readSecretFileLine(context.passwordFile, context.password, reason)) {
            plainLine("cannot read password file " + context.passwordFile + ": " + reason);
            return;
        }
    }
    files::TokenFileLock lock;
    if (!lockTokenFile(context, lock)) {
        return;
    }
    const RunLimitHold hold;
    oauth::PasswordCredentials credentials{context.userName, context.password};
    const base::WipeOnExit passwordWiped(credentials.password);
    base::wipe(context.password);
    const auto result = auth.Authenticate(context.regionId, credentials, serviceBudgetMs(), flow);
    diagnosticLine("oauth::CognitoAuth::Authenticate returned successfully");
    for (int i = 0; i < 4; ++i) {
        emptyLine();
    }
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    writeTokenListing(context, result, ListingForm::Full);
}

void runRenew(AppContext& context, oauth::CognitoAuth& auth) {
    files::TokenFileLock lock;
    if (!lockTokenFile(context, lock)) {
        // A file that cannot be locked is not loaded: said as every failed load is.
        plainLine("token not found!!");
        plainLine("load token fail!!");
        return;
    }
    if (!loadFromFile(context)) {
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
    plainLine(base::text::refreshBanner);
    const auto result = auth.renewToken(context.regionId, credentials, serviceBudgetMs());
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    writeTokenListing(context, result, ListingForm::Renewal);
}

void runVerify(AppContext& context) {
    if (!loadFromFile(context)) {
        return;
    }
    plainLine(base::text::verifyBanner);
    const bool ok = jwt::verifyToken(context.accessToken, context.regionId, context.userPoolId, context.publicKey,
                                     context.clientId);
    emptyLine();
    emptyLine();
    base::outputText(std::string("accessToken is ") + (ok ? "" : "NOT") + " valid\n");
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
    if (!base::isOneWord(ownerId)) {
        plainLine("the owner id in token file " + context.fileName + " is not one word: " + base::oneLine(ownerId));
        return;
    }
    base::outputText(files::listingPair("ownerid:", ownerId));
}
