// -w: AWS credentials for the credential_process of the AWS SDKs, and the
// credentials of -W got the same way.
#include "cli/actions.h"

#include "awsjson/retry.h"
#include "base/lines.h"
#include "base/wipe.h"
#include "cli/common.h"
#include "cli/run_limit.h"
#include "credentials/document.h"
#include "credentials/exchange.h"
#include "credentials/kept.h"

namespace {

// An id token with less than this left is renewed before it is traded: the
// identity pool must still take it when the call arrives.
constexpr std::int64_t idTokenMinimumSeconds = 5 * 60;

bool idTokenLasts(const std::string& idToken, std::int64_t now) {
    std::int64_t expiry = 0;
    return integerClaimOf(idToken, "exp", expiry) && expiry > now + idTokenMinimumSeconds;
}

}  // namespace

int answerWithCredentials(AppContext& context, oauth::CognitoAuth& auth, const char* option,
                          const std::function<bool(const credentials::Credentials&)>& answer) {
    if (context.identityPoolId.empty()) {
        invalidOption(std::string(option) + " needs the identity pool's id: -I REGION:GUID");
        return 1;
    }
    if (!credentials::isIdentityPoolId(context.identityPoolId)) {
        invalidOption("-I takes an identity pool's id, REGION:GUID, not \"" + shown(context.identityPoolId) + "\"");
        return 1;
    }
    if (context.userPoolId.empty()) {
        invalidOption(std::string(option) +
                      " needs the user pool's id (-o), which names the login to the identity pool");
        return 1;
    }
    files::TokenFile file;
    if (!lockAndLoadRefreshToken(context, file, "renew")) {
        return 1;
    }
    loadKeptCredentials(context, file);
    // Credentials kept from an earlier run answer while they last: no call,
    // no write. Runs that waited for the lock find what the first one kept.
    credentials::Credentials kept;
    // The service decides when its credentials and tokens expire, and until
    // when it wants to be left alone: its clock, as far as it is known.
    const std::int64_t now = context.serviceClock.seconds();
    if (credentials::usableKept(context.stored, context.identityPoolId, now, kept)) {
        base::plainLine("AWS credentials kept in token file " + shown(context.fileName) + " are good for another " +
                        std::to_string((kept.expiration - now) / 60) + " minutes");
        return answer(kept) ? 0 : 1;
    }
    // The id token that the last sign-in or renewal kept logs in to the
    // identity pool while it lasts; only without one is a renewal spent.
    files::AuthResult result = context.stored;
    const bool renewing = !idTokenLasts(context.stored.idToken, now);
    // A service that throttled an earlier run is left alone until the time
    // that run kept, before any call is made.
    std::string line;
    if ((renewing && heldBack(context, context.stored.userPoolBackoff, "user pool", now, line)) ||
        heldBack(context, context.stored.identityPoolBackoff, "identity pool", now, line)) {
        base::diagnosticLine("BackingOff: " + line, base::Priority::Failure);
        return 1;
    }
    const RunLimitHold hold;
    if (renewing) {
        result = renewBetweenBanners(context, file, auth);
        // The renewed tokens are kept at once: a rotated refresh token must
        // not live only in memory while the identity pool is asked.
        writeTokenListing(context, file, result, files::ListingForm::Renewal);
    }

    credentials::ExchangeResult exchange;
    const credentials::StoredIdentity stored{context.stored.identityPoolId, context.stored.identityId};
    // A renewal whose answer carries no id token leaves only the one that
    // did not last.
    if (result.idToken.empty() || (renewing && result.idToken == context.stored.idToken)) {
        exchange.identity = stored;
        exchange.error = awsjson::Error("InvalidResponse", "the renewal's answer carries no id token to log in with");
    } else {
        auto config = awsjson::serviceConfiguration(credentials::identityPoolRegion(context.identityPoolId),
                                                    serviceBudgetMs());
        config.serviceClock = &context.serviceClock;
        config.attempts = attemptsAfter(context.stored.identityPoolBackoff, now);
        credentials::IdentityClient client(config);
        const credentials::Logins logins{
            {credentials::userPoolProvider(context.regionId, context.userPoolId), result.idToken}};
        exchange = credentials::exchangeLogin(client, context.identityPoolId, logins, stored,
                                              context.serviceClock.seconds());
    }
    // The identity the trade used (or learnt) and the credentials it got,
    // kept for later runs; credentials that could not be renewed are dropped.
    result.identityPoolId = exchange.identity.identityPoolId;
    result.identityId = exchange.identity.identityId;
    if (exchange.succeeded) {
        credentials::keep(result, exchange.credentials);
    } else {
        result.dropCredentials();
    }
    // The identity pool's back-off: grown when it throttled the trade past
    // the run's retries, cleared by any answer of its own.
    if (!exchange.succeeded && awsjson::isThrottling(exchange.error)) {
        throttledAgain(result.identityPoolBackoff, exchange.error.retryAfterMs(), context.serviceClock.seconds());
    } else if (exchange.succeeded || exchange.error.responseCode() != 0) {
        result.identityPoolBackoff.clear();
    }
    if (renewing || result.identityPoolId != stored.identityPoolId || result.identityId != stored.identityId ||
        result.identityPoolBackoff != context.stored.identityPoolBackoff ||
        context.serviceClock.keptText() != context.stored.serviceClockAhead) {
        writeTokenListing(context, file, result, renewing ? files::ListingForm::Renewal : formOf(context.stored));
    }
    writeKeptCredentials(context, file, result);
    base::wipe(context.stored.devicePassword);
    if (!exchange.succeeded) {
        base::diagnosticLine(exchange.error.name() + ": " + exchange.error.message(), base::Priority::Failure);
        return 1;
    }
    const base::WipeOnExit secretKeyWiped(exchange.credentials.secretKey);
    const base::WipeOnExit sessionTokenWiped(exchange.credentials.sessionToken);
    // An answer that could not be written is not an answer.
    return answer(exchange.credentials) ? 0 : 1;
}

int runCredentials(AppContext& context, oauth::CognitoAuth& auth) {
    return answerWithCredentials(context, auth, "-w", [&context](const credentials::Credentials& keys) {
        // The SDKs compare Expiration with this device's clock: the service's
        // expiry, told on that clock.
        std::string document = credentials::credentialDocument(keys, context.serviceClock.ahead()) + '\n';
        const base::WipeOnExit documentWiped(document);
        return base::outputText(document);
    });
}
