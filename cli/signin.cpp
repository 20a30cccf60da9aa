// -l: sign-in.
#include "cli/actions.h"

#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/challenge_program.h"
#include "cli/common.h"
#include "cli/run_limit.h"
#include "signin/totp.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

using base::diagnosticLine;
using base::emptyLine;
using base::plainLine;
using files::AuthResult;

namespace {

// What the token file holds before the sign-in (its device, its last
// sign-in), read once; empty without -f or a file.
AuthResult recordedListing(const AppContext& context, files::TokenFile& file) {
    AuthResult contents;
    std::string problem;
    if (context.fileName.empty() || !file.read(contents, problem)) {
        return {};
    }
    return contents;
}

// When the sign-in that the token file holds was made: its access token's
// auth_time, read without verification as claimOf() reads; -1 when unknown.
std::int64_t lastSignInTime(const AuthResult& recorded) {
    std::int64_t signedInAt = -1;
    return integerClaimOf(recorded.accessToken, "auth_time", signedInAt) ? signedInAt : -1;
}

// Whether the directory of `path` is there and nothing is at its name.
bool noFileAt(const std::string& path) {
    files::TokenFile file;
    std::string reason;
    bool missing = false;
    return file.open(path, reason, missing) && file.lock(reason) && !file.found();
}

// Writes a new secret (the secret of a new authenticator, a new password)
// as the first line of the file `path` (`what` names such a file) by the
// token file's rules (the path walked once, 0600, written whole), but only
// where no file is, even one that another run makes meanwhile, and only a
// file of a size that readSecretFile() reads back; false, after saying why,
// when it cannot.
bool keepNewSecretFile(const char* what, const std::string& path, const std::string& secret) {
    std::string text = secret + "\n";
    const base::WipeOnExit textWiped(text);
    files::TokenFile file;
    std::string reason;
    bool missing = false;
    if (!secretFileHolds(text, reason) || !file.open(path, reason, missing) || !file.lock(reason)) {
        plainLine(std::string("cannot write ") + what + " " + shown(path) + ": " + reason, base::Priority::Failure);
        return false;
    }
    bool taken = file.found();
    if (taken || !file.create(text, taken, reason)) {
        plainLine(taken ? std::string("the ") + what + " " + shown(path) + " exists now; it is not overwritten"
                        : std::string("cannot write ") + what + " " + shown(path) + ": " + reason,
                  base::Priority::Failure);
        return false;
    }
    return true;
}

// The pending password of -P: beside the file, named after it.
constexpr const char* pendingPasswordSuffix = ".new";

// Removes the pending password file; a line says why when it cannot.
void dropPendingPassword(const std::string& pending) {
    files::TokenFile file;
    std::string reason;
    bool missing = false;
    if (!file.open(pending, reason, missing) || !file.lock(reason) || (file.found() && !file.remove(reason))) {
        plainLine("cannot remove pending password file " + shown(pending) + ": " + reason, base::Priority::Warning);
    }
}

// The password that the service took into the password file `path` by the
// token file's rules (its lock, then replaced whole, its owner and mode
// kept), then the pending file removed; false, after saying why, when the
// file cannot be replaced, and the pending file stays.
bool settlePassword(const std::string& path, const std::string& pending, const std::string& password) {
    std::string text = password + "\n";
    const base::WipeOnExit textWiped(text);
    files::TokenFile file;
    std::string reason;
    bool missing = false;
    if (!file.open(path, reason, missing) || !file.lock(reason) || !file.replace(text, reason)) {
        plainLine("cannot write password file " + shown(path) + ": " + reason + "; the new password stays in " +
                      shown(pending) + ", which the next sign-in tries first",
                  base::Priority::Warning);
        return false;
    }
    dropPendingPassword(pending);
    return true;
}

// The password file of -P as the sign-in keeps a new password in it, with
// the password of its pending file when an earlier sign-in left one; false,
// after saying why, when the pending file is there but cannot be read.
bool readPasswordFile(const AppContext& context, oauth::PasswordFile& kept) {
    const std::string path = context.passwordFile;
    const std::string pending = path + pendingPasswordSuffix;
    kept.given = true;
    kept.file = shown(path);
    kept.pendingFile = shown(pending);
    files::FileProblem problem;
    if (!readSecretFile(pending, kept.pending, problem) && !(problem.cannotOpen && noFileAt(pending))) {
        plainLine("cannot read pending password file " + shown(pending) + ": " + problem.reason,
                  base::Priority::Failure);
        return false;
    }
    kept.keepPending = [pending](const std::string& password) {
        return keepNewSecretFile("pending password file", pending, password);
    };
    kept.settle = [path, pending](const std::string& password) { return settlePassword(path, pending, password); };
    kept.dropPending = [pending] { dropPendingPassword(pending); };
    return true;
}

// The time a challenge program may take: what the run has left, but for
// enough to end it and say so before the run limit.
constexpr long programReserveMs = 300;

// The answerer of -a custom: the program of -C, which was checked.
oauth::CustomAnswerer challengeProgramAnswerer(const std::string& path) {
    return [path](const std::string& parameters, std::string& answer, std::string& why) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(std::max(0L, runLimitLeftMs() - programReserveMs));
        return runChallengeProgram(path, parameters, deadline, answer, why);
    };
}

// The authenticator of -T: the secret on the first line of its file, read as
// a password file is, or, when there is no file yet, what keeps the secret of
// an enrolment; false, after saying why, when the file cannot be used.
bool readAuthenticator(const AppContext& context, const AuthResult& recorded, oauth::Authenticator& authenticator) {
    const auto& path = context.authenticatorFile;
    authenticator.given = true;
    authenticator.file = shown(path);
    authenticator.lastSignIn = lastSignInTime(recorded);
    files::FileProblem problem;
    if (!readSecretFile(path, authenticator.secret, problem)) {
        if (problem.cannotOpen && noFileAt(path)) {
            authenticator.keepNewSecret = [path](const std::string& secret) {
                return keepNewSecretFile("authenticator secret file", path, secret);
            };
            return true;
        }
        plainLine("cannot read authenticator secret file " + shown(path) + ": " + problem.reason,
                  base::Priority::Failure);
        return false;
    }
    std::string key;
    const base::WipeOnExit keyWiped(key);
    if (!oauth::decodeBase32(authenticator.secret, key)) {
        plainLine("the authenticator secret file " + shown(path) + " holds no base32 secret on its first line",
                  base::Priority::Failure);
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

bool runLogin(AppContext& context, oauth::CognitoAuth& auth) {
    auto flow = oauth::SignInFlow::Password;
    if (context.authFlow == "srp") {
        flow = oauth::SignInFlow::Srp;
    } else if (context.authFlow == "user") {
        flow = oauth::SignInFlow::User;
    } else if (context.authFlow == "custom") {
        flow = oauth::SignInFlow::Custom;
    } else if (!context.authFlow.empty() && context.authFlow != "password") {
        invalidOption("-a takes \"password\", \"srp\", \"user\" or \"custom\", not \"" +
                      shown(context.authFlow) + "\"");
        return false;
    }
    if ((flow == oauth::SignInFlow::Custom) != !context.challengeProgram.empty()) {
        invalidOption(context.challengeProgram.empty() ? "-a custom needs the challenge program (-C)"
                                                       : "-C is used only with -a custom");
        return false;
    }
    std::string reason;
    if (!context.challengeProgram.empty() && !challengeProgramUsable(context.challengeProgram, reason)) {
        plainLine("cannot use challenge program " + shown(context.challengeProgram) + ": " + reason,
                  base::Priority::Failure);
        return false;
    }
    oauth::PasswordFile passwordFile;
    const base::WipeOnExit pendingWiped(passwordFile.pending);
    if (!context.passwordFile.empty()) {
        if (!readSecretFileLine(context.passwordFile, context.password, reason)) {
            plainLine("cannot read password file " + shown(context.passwordFile) + ": " + reason,
                      base::Priority::Failure);
            return false;
        }
    }
    files::TokenFile file;
    if (!lockTokenFile(context, file)) {
        return false;
    }
    // The pending password is read under the token file's lock: a run that
    // is setting one on the same token file has finished.
    if (!context.passwordFile.empty() && !readPasswordFile(context, passwordFile)) {
        return false;
    }
    const AuthResult recorded = recordedListing(context, file);
    context.serviceClock.keep(recorded.serviceClockAhead);
    // A user pool that throttled an earlier run on this file is left alone
    // until the time that run kept, and asked once after it.
    const std::int64_t now = context.serviceClock.seconds();
    std::string line;
    if (!context.fileName.empty() && heldBack(context, recorded.userPoolBackoff, "user pool", now, line)) {
        diagnosticLine("BackingOff: " + line, base::Priority::Failure);
        return false;
    }
    auth.setAttempts(attemptsAfter(recorded.userPoolBackoff, now));
    oauth::Authenticator authenticator;
    const base::WipeOnExit authenticatorWiped(authenticator.secret);
    if (!context.authenticatorFile.empty() && !readAuthenticator(context, recorded, authenticator)) {
        return false;
    }
    const RunLimitHold hold;
    oauth::PasswordCredentials credentials{context.userName, context.password,
                                           {recorded.deviceKey, recorded.deviceGroupKey, recorded.devicePassword},
                                           context.deviceName.empty() ? hostName() : context.deviceName,
                                           std::move(passwordFile),
                                           {}};
    if (flow == oauth::SignInFlow::Custom) {
        credentials.answerCustom = challengeProgramAnswerer(context.challengeProgram);
    }
    const base::WipeOnExit passwordWiped(credentials.password);
    base::wipe(context.password);
    AuthResult result;
    try {
        result = auth.Authenticate(context.regionId, std::move(credentials), serviceBudgetMs(), flow, authenticator);
    } catch (const oauth::Exception& failure) {
        // Kept for the runs after this one, in the file it signs in to when it is there.
        keepUserPoolBackoff(context, file, recorded, failure);
        throw;
    }
    diagnosticLine("oauth::CognitoAuth::Authenticate returned successfully");
    for (int i = 0; i < 4; ++i) {
        emptyLine();
    }
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    // A new sign-in starts without the AWS credentials of the one before.
    if (!writeTokenListing(context, file, std::move(result), files::ListingForm::Full)) {
        return false;
    }
    if (!context.fileName.empty()) {
        writeKeptCredentials(context, file, AuthResult{});
    }
    return true;
}
