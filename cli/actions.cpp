#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/run_limit.h"
#include "credentials/document.h"
#include "credentials/exchange.h"
#include "files/lock.h"
#include "files/replace.h"
#include "files/small_file.h"
#include "files/token_file.h"
#include "files/utc_clock.h"
#include "signin/totp.h"
#include "verify/access_token.h"
#include "verify/decode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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
// A password file (-P), client-secret file (-S) or authenticator secret file
// (-T) larger than this is not read.
constexpr std::size_t maxSecretFileBytes = 4096;
// An access token this close to its expiry is renewed before it is used.
constexpr long long expiryMarginSeconds = 60;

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
    context.storedIdentityPoolId = contents.identityPoolId;
    context.storedIdentityId = contents.identityId;
    context.deviceKey = contents.deviceKey;
    context.deviceGroupKey = contents.deviceGroupKey;
    context.devicePassword = contents.devicePassword;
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

// The start of an action that sends the token file's refresh token: the
// lock, the file, and a refresh token in it; false, after saying why, when
// one of them is missing (`what`: what there is nothing to do).
bool lockAndLoadRefreshToken(AppContext& context, files::TokenFileLock& lock, const char* what) {
    if (!lockTokenFile(context, lock)) {
        // A file that cannot be locked is not loaded: said as every failed load is.
        plainLine("token not found!!");
        plainLine("load token fail!!");
        return false;
    }
    if (!loadFromFile(context)) {
        return false;
    }
    if (context.refreshToken.empty()) {
        plainLine("no refresh token in token file " + context.fileName + ", nothing to " + what);
        return false;
    }
    return true;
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

// Whether an access token is expired (or cannot be read) by the
// offset-corrected clock, read without verification, as claimOf() is.
bool expired(const std::string& token) {
    try {
        const auto decoded = jwt::decode(token);
        if (decoded.has_payload_claim("exp")) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                files::aws_utc_clock{}.correctedNow().time_since_epoch());
            return decoded.get_payload_claim("exp").as_integer() <= now.count() + expiryMarginSeconds;
        }
    } catch (const std::exception&) {
        // Not a token that can be read: as good as expired.
    }
    return true;
}

// The device the token file records, for a sign-in to name.
oauth::RememberedDevice recordedDevice(const AppContext& context) {
    AuthResult contents;
    std::string problem;
    if (context.fileName.empty() || !files::readTokenFile(context.fileName, contents, problem)) {
        return {};
    }
    return {contents.deviceKey, contents.deviceGroupKey, contents.devicePassword};
}

// When the sign-in that the token file holds was made: its access token's
// auth_time (read without verification, as claimOf() is); -1 when unknown.
std::int64_t lastSignInTime(const AppContext& context) {
    AuthResult contents;
    std::string problem;
    if (context.fileName.empty() || !files::readTokenFile(context.fileName, contents, problem)) {
        return -1;
    }
    try {
        const auto decoded = jwt::decode(contents.accessToken);
        if (decoded.has_payload_claim("auth_time")) {
            return decoded.get_payload_claim("auth_time").as_integer();
        }
    } catch (const std::exception&) {
        // Not a token that can be read, or not an integer claim: unknown.
    }
    return -1;
}

// Whether nothing at all is at `path` (not even a dangling link).
bool nothingAt(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Writes the secret of a new authenticator to `path`, as the token file is
// written (0600, replaced whole, every directory on the way checked), but only
// where no file is; false, after saying why, when it cannot.
bool keepAuthenticatorSecret(const std::string& path, const std::string& secret) {
    if (!nothingAt(path)) {
        plainLine("the authenticator secret file " + path + " exists now; it is not overwritten");
        return false;
    }
    std::string text = secret + "\n";
    const base::WipeOnExit textWiped(text);
    std::string reason;
    if (!files::replaceFile(path, text, reason)) {
        plainLine("cannot write authenticator secret file " + path + ": " + reason);
        return false;
    }
    return true;
}

// The authenticator of -T: the secret on the first line of its file, read as
// a password file is, or, when there is no file yet, what keeps the secret of
// an enrolment; false, after saying why, when the file cannot be used.
bool readAuthenticator(const AppContext& context, oauth::Authenticator& authenticator) {
    const auto& path = context.authenticatorFile;
    authenticator.given = true;
    authenticator.file = path;
    authenticator.lastSignIn = lastSignInTime(context);
    files::FileProblem problem;
    if (!files::readFirstLine(path, files::FileRules{maxSecretFileBytes}, authenticator.secret, problem)) {
        if (problem.cannotOpen && nothingAt(path)) {
            authenticator.keepNewSecret = [path](const std::string& secret) {
                return keepAuthenticatorSecret(path, secret);
            };
            return true;
        }
        plainLine("cannot read authenticator secret file " + path + ": " + problem.reason);
        return false;
    }
    std::string key;
    const base::WipeOnExit keyWiped(key);
    if (!oauth::decodeBase32(authenticator.secret, key)) {
        plainLine("the authenticator secret file " + path + " holds no base32 secret on its first line");
        return false;
    }
    return true;
}

// The name of a new remembered device when -D gives none: the host name.
std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "cogauth";
    }
    return base::oneLine(name);
}

// renewToken() for the token file in the context: with its device, whose
// pairs the new listing keeps, as it keeps the identity that -w stored (both
// belong to the user, not to one token); the id token of the answer to
// *idToken when it is given. Called under a RunLimitHold.
AuthResult renewFromFile(const AppContext& context, oauth::CognitoAuth& auth, std::string* idToken) {
    oauth::RefreshCredentials credentials{poolUserName(context), context.refreshToken, context.deviceKey};
    auto result = auth.renewToken(context.regionId, credentials, serviceBudgetMs(), idToken);
    result.identityPoolId = context.storedIdentityPoolId;
    result.identityId = context.storedIdentityId;
    result.deviceKey = context.deviceKey;
    result.deviceGroupKey = context.deviceGroupKey;
    result.devicePassword = context.devicePassword;
    return result;
}

// The renewal of -n and -w, between the refresh banner and the tokens banner.
AuthResult renewBetweenBanners(const AppContext& context, oauth::CognitoAuth& auth, std::string* idToken) {
    emptyLine();
    emptyLine();
    plainLine(base::text::refreshBanner);
    auto result = renewFromFile(context, auth, idToken);
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    return result;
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
    } else if (context.authFlow == "user") {
        flow = oauth::SignInFlow::User;
    } else if (!context.authFlow.empty() && context.authFlow != "password") {
        invalidOption("-a takes \"password\", \"srp\" or \"user\", not \"" + base::oneLine(context.authFlow) +
                      "\"");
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
    oauth::Authenticator authenticator;
    const base::WipeOnExit authenticatorWiped(authenticator.secret);
    if (!context.authenticatorFile.empty() && !readAuthenticator(context, authenticator)) {
        return;
    }
    const RunLimitHold hold;
    oauth::PasswordCredentials credentials{context.userName, context.password, recordedDevice(context),
                                           context.deviceName.empty() ? hostName() : context.deviceName};
    const base::WipeOnExit passwordWiped(credentials.password);
    base::wipe(context.password);
    auto result = auth.Authenticate(context.regionId, std::move(credentials), serviceBudgetMs(), flow, authenticator);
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
    if (!lockAndLoadRefreshToken(context, lock, "renew")) {
        return;
    }
    const RunLimitHold hold;
    auto result = renewBetweenBanners(context, auth, nullptr);
    writeTokenListing(context, result, ListingForm::Renewal);
}

int runCredentials(AppContext& context, oauth::CognitoAuth& auth) {
    if (context.identityPoolId.empty()) {
        invalidOption("-w needs the identity pool's id: -I REGION:GUID");
        return 1;
    }
    if (!credentials::isIdentityPoolId(context.identityPoolId)) {
        invalidOption("-I takes an identity pool's id, REGION:GUID, not \"" + base::oneLine(context.identityPoolId) +
                      "\"");
        return 1;
    }
    if (context.userPoolId.empty()) {
        invalidOption("-w needs the user pool's id (-o), which names the login to the identity pool");
        return 1;
    }
    files::TokenFileLock lock;
    if (!lockAndLoadRefreshToken(context, lock, "renew")) {
        return 1;
    }
    const RunLimitHold hold;
    std::string idToken;
    auto result = renewBetweenBanners(context, auth, &idToken);

    credentials::ExchangeResult exchange;
    const credentials::StoredIdentity stored{context.storedIdentityPoolId, context.storedIdentityId};
    if (idToken.empty()) {
        exchange.identity = stored;
        exchange.error = userpool::Error("InvalidResponse", "the renewal's answer carries no id token to log in with");
    } else {
        credentials::IdentityClient client(oauth::serviceConfiguration(
            credentials::identityPoolRegion(context.identityPoolId), serviceBudgetMs()));
        const credentials::Logins logins{
            {credentials::userPoolProvider(context.regionId, context.userPoolId), idToken}};
        exchange = credentials::exchangeLogin(client, context.identityPoolId, logins, stored);
    }
    // The renewed tokens are written whether or not the trade succeeded.
    result.identityPoolId = exchange.identity.identityPoolId;
    result.identityId = exchange.identity.identityId;
    writeTokenListing(context, result, ListingForm::Renewal);
    base::wipe(context.devicePassword);
    if (!exchange.succeeded) {
        diagnosticLine(exchange.error.name() + ": " + exchange.error.message());
        return 1;
    }
    std::string document = credentials::credentialDocument(exchange.credentials) + '\n';
    const base::WipeOnExit documentWiped(document);
    // A document that could not be written is not an answer.
    return base::outputText(document) ? 0 : 1;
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

void runSignOut(AppContext& context, oauth::CognitoAuth& auth) {
    files::TokenFileLock lock;
    if (!lockAndLoadRefreshToken(context, lock, "sign out")) {
        return;
    }
    const RunLimitHold hold;
    emptyLine();
    emptyLine();
    plainLine(base::text::signOutBanner);
    if (!context.deviceKey.empty() && expired(context.accessToken)) {
        // The forget needs an access token that still works.
        auto renewed = renewFromFile(context, auth, nullptr);
        writeTokenListing(context, renewed, ListingForm::Renewal);
        context.accessToken = renewed.accessToken;
        context.refreshToken = renewed.refreshToken;
    }
    base::wipe(context.devicePassword);
    auth.signOut(context.regionId,
                 oauth::SignOutCredentials{context.refreshToken, context.accessToken, context.deviceKey},
                 serviceBudgetMs());
    std::string reason;
    if (!files::removeFile(context.fileName, reason)) {
        plainLine("cannot remove token file " + context.fileName + ": " + reason);
        return;
    }
    plainLine("signed out; token file " + context.fileName + " removed");
}
