#include "cli/common.h"

#include "awsjson/config.h"
#include "awsjson/retry.h"
#include "base/lines.h"
#include "base/text.h"
#include "base/wipe.h"
#include "cli/run_limit.h"
#include "credentials/document.h"
#include "files/small_file.h"
#include "files/utc_clock.h"
#include "signin/exception.h"
#include "verify/decode.h"

#include <algorithm>
#include <exception>
#include <random>

using base::diagnosticLine;
using base::emptyLine;
using base::plainLine;
using base::Priority;
using files::AuthResult;

namespace {

constexpr int serviceTimeoutMs = 10000;
// See serviceBudgetMs().
constexpr long limitMarginMs = 100;
// A password file (-P), client-secret file (-S) or authenticator secret file
// (-T) larger than this is not read.
constexpr std::size_t maxSecretFileBytes = 4096;

// Reads the token file into the context's token and user fields. 0 when a
// token was taken, -1 otherwise, after saying why.
int loadTokenFile(AppContext& context, files::TokenFile& file) {
    AuthResult contents;
    std::string problem;
    if (!file.read(contents, problem)) {
        if (!problem.empty()) {
            plainLine("cannot read token file " + shown(context.fileName) + ": " + problem, Priority::Failure);
        }
        plainLine("token not found!!", Priority::Failure);
        return -1;
    }
    context.stored = std::move(contents);
    context.serviceClock.keep(context.stored.serviceClockAhead);
    return 0;
}

// The last line of every failed load; false.
bool loadFailed() {
    plainLine("load token fail!!", Priority::Failure);
    return false;
}

// The user name that renewal's SECRET_HASH is made over: the service keys it
// on the pool's own user name (not an alias), which the access token's
// "username" claim holds; else the file's "username:" pair.
std::string poolUserName(const AppContext& context) {
    const auto claimed = claimOf(context.stored.accessToken, "username");
    return claimed.empty() ? context.stored.userName : claimed;
}

}  // namespace

int serviceBudgetMs() {
    return static_cast<int>(std::min<long>(serviceTimeoutMs, runLimitLeftMs() + limitMarginMs));
}

void invalidOption(const std::string& why) {
    diagnosticLine("InvalidOption: " + why, Priority::Failure);
}

std::string shown(const std::string& value) {
    return base::oneLine(value);
}

bool readSecretFileLine(const std::string& path, std::string& line, std::string& reason) {
    files::FileProblem problem;
    if (!readSecretFile(path, line, problem)) {
        reason = problem.reason;
        return false;
    }
    return true;
}

files::FileRules secretFileRules() {
    // What others could write could steer the run: refused, as the token
    // file is.
    files::FileRules rules{maxSecretFileBytes};
    rules.othersCannotWrite = true;
    return rules;
}

bool readSecretFile(const std::string& path, std::string& line, files::FileProblem& problem) {
    return files::readFirstLine(path, secretFileRules(), line, problem);
}

bool secretFileHolds(const std::string& text, std::string& reason) {
    return files::withinMaxBytes(text.size(), files::FileRules{maxSecretFileBytes}, reason);
}

bool lockTokenFile(const AppContext& context, files::TokenFile& file) {
    if (context.fileName.empty()) {
        return true;
    }
    std::string reason;
    bool missing = false;
    if (file.open(context.fileName, reason, missing) && file.lock(reason)) {
        return true;
    }
    plainLine("cannot lock token file " + shown(context.fileName) + ": " + reason, Priority::Failure);
    return false;
}

bool loadFromFile(AppContext& context, files::TokenFile& file) {
    if (context.fileName.empty()) {
        plainLine("no file input", Priority::Failure);
        return false;
    }
    std::string reason;
    bool missing = false;
    if (!file.open(context.fileName, reason, missing)) {
        // A path that simply leads nowhere is told by "token not found!!" alone.
        if (!missing) {
            plainLine("cannot read token file " + shown(context.fileName) + ": " + reason, Priority::Failure);
        }
        plainLine("token not found!!", Priority::Failure);
        return loadFailed();
    }
    return loadTokenFile(context, file) == 0 || loadFailed();
}

bool lockAndLoadRefreshToken(AppContext& context, files::TokenFile& file, const char* what) {
    if (context.fileName.empty()) {
        plainLine("no file input", Priority::Failure);
        return false;
    }
    std::string reason;
    bool missing = false;
    if (!file.open(context.fileName, reason, missing) || !file.lock(reason)) {
        // A path that simply leads nowhere is said as the reading actions say
        // it; a file that cannot be locked is not loaded: said as every
        // failed load is.
        if (!missing) {
            plainLine("cannot lock token file " + shown(context.fileName) + ": " + reason, Priority::Failure);
        }
        plainLine("token not found!!", Priority::Failure);
        return loadFailed();
    }
    if (loadTokenFile(context, file) < 0) {
        return loadFailed();
    }
    if (context.stored.refreshToken.empty()) {
        plainLine("no refresh token in token file " + shown(context.fileName) + ", nothing to " + what,
                  Priority::Failure);
        return false;
    }
    return true;
}

bool writeTokenListing(const AppContext& context, files::TokenFile& file, AuthResult result,
                       files::ListingForm form) {
    // The reader takes a word that ends in ':' for the next label, and would
    // stop there: the pairs after it would be lost.
    for (auto& field : files::listedFields(result)) {
        if (files::looksLikeLabel(*field.value)) {
            plainLine(std::string("the value of ") + field.label + " would be read as a label; it is written empty",
                      Priority::Warning);
            field.value->clear();
        }
    }
    // The id token is kept for later runs; the listing that a caller reads
    // on standard output is the sign-in's or the renewal's own.
    if (context.fileName.empty()) {
        base::wipe(result.idToken);
        result.idToken.clear();
    }
    // The services' clock as the run last knew it, for the runs after it.
    result.serviceClockAhead = context.fileName.empty() ? std::string() : context.serviceClock.keptText();
    const auto listing = files::tokenListing(result, form);
    bool written = true;
    std::string reason;
    if (context.fileName.empty()) {
        written = base::outputText(listing);
    } else if (!file.replace(listing, reason)) {
        plainLine("cannot write token file " + shown(context.fileName) + ": " + reason, Priority::Failure);
        written = false;
    }
    // The tokens are where they go, or cannot get there: nothing more may be
    // written past the run limit.
    base::setAnswerInHand(false);
    return written;
}

namespace {

// The kept credentials' file, as its lines name it.
std::string credentialsFileShown(const AppContext& context) {
    return shown(context.fileName + files::credentialsSuffix);
}

}  // namespace

void loadKeptCredentials(AppContext& context, files::TokenFile& file) {
    std::string problem;
    if (!file.readCredentials(context.stored, problem) && !problem.empty()) {
        plainLine("cannot read AWS credentials file " + credentialsFileShown(context) + ": " +
                      problem,
                  Priority::Warning);
    }
}

bool writeKeptCredentials(const AppContext& context, files::TokenFile& file, const AuthResult& result) {
    std::string reason;
    if (result.accessKeyId.empty()) {
        if (!file.removeCredentials(reason)) {
            plainLine("cannot remove AWS credentials file " + credentialsFileShown(context) +
                          ": " + reason,
                      Priority::Warning);
            return false;
        }
    } else if (!file.replaceCredentials(result, reason)) {
        plainLine("cannot write AWS credentials file " + credentialsFileShown(context) + ": " +
                      reason,
                  Priority::Warning);
        return false;
    }
    return true;
}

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

std::int64_t correctedSeconds() {
    return files::aws_utc_clock::wholeSeconds(files::aws_utc_clock{}.correctedNow());
}

bool integerClaimOf(const std::string& token, const char* name, std::int64_t& value) {
    try {
        const auto decoded = jwt::decode(token);
        if (decoded.has_payload_claim(name)) {
            value = decoded.get_payload_claim(name).as_integer();
            return true;
        }
    } catch (const std::exception&) {
        // Not a token that can be read, or not an integer claim.
    }
    return false;
}

AuthResult renewFromFile(const AppContext& context, oauth::CognitoAuth& auth) {
    oauth::RefreshCredentials credentials{poolUserName(context), context.stored.refreshToken, context.stored.deviceKey};
    auth.setAttempts(attemptsAfter(context.stored.userPoolBackoff, context.serviceClock.seconds()));
    const auto tokens = auth.renewToken(context.regionId, credentials, serviceBudgetMs());
    // The rest of the file belongs to the user, not to one token: the
    // device, the identity and the credentials kept stay.
    AuthResult result = context.stored;
    result.accessToken = tokens.accessToken;
    result.refreshToken = tokens.refreshToken;
    // An answer without one leaves the one kept, good until its expiry.
    if (!tokens.idToken.empty()) {
        result.idToken = tokens.idToken;
    }
    return result;
}

void keepUserPoolBackoff(const AppContext& context, files::TokenFile& file, AuthResult kept,
                         const oauth::Exception& failure) {
    if (failure.throttled && file.found()) {
        const auto form = formOf(kept);
        throttledAgain(kept.userPoolBackoff, failure.retryAfterMs, context.serviceClock.seconds());
        writeTokenListing(context, file, std::move(kept), form);
    }
}

AuthResult renewBetweenBanners(const AppContext& context, files::TokenFile& file, oauth::CognitoAuth& auth) {
    emptyLine();
    emptyLine();
    plainLine(base::text::refreshBanner);
    AuthResult result;
    try {
        result = renewFromFile(context, auth);
    } catch (const oauth::Exception& failure) {
        keepUserPoolBackoff(context, file, context.stored, failure);
        throw;
    }
    result.userPoolBackoff.clear();
    plainLine(base::text::tokensBanner);
    emptyLine();
    emptyLine();
    return result;
}

files::ListingForm formOf(const AuthResult& stored) {
    const bool userFields =
        !stored.ownerId.empty() || !stored.phoneNumber.empty() || !stored.email.empty() || !stored.userName.empty();
    return userFields ? files::ListingForm::Full : files::ListingForm::Renewal;
}

bool heldBack(const AppContext& context, const std::string& kept, const char* service, std::int64_t now,
              std::string& line) {
    const auto backoff = awsjson::keptRunBackoff(kept, now);
    if (!awsjson::holdsBack(backoff, now)) {
        return false;
    }
    line = std::string("the ") + service + " throttled an earlier run on token file " + shown(context.fileName) +
           "; no call to it before " + credentials::iso8601Utc(backoff.until);
    return true;
}

int attemptsAfter(const std::string& kept, std::int64_t now) {
    return awsjson::keptRunBackoff(kept, now).streak > 0 ? 1 : awsjson::maxAttempts;
}

void throttledAgain(std::string& kept, long long retryAfterMs, std::int64_t now) {
    // Runs that were throttled together must not come back together.
    auto draw = awsjson::jitterSource();
    const double unit = std::uniform_real_distribution<double>(0.0, 1.0)(draw);
    kept = awsjson::runBackoffText(awsjson::nextRunBackoff(awsjson::keptRunBackoff(kept, now), now, unit, retryAfterMs));
}
